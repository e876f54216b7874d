// Single reads from the application's configuration root.
#include "ostra/property/PropertyConfig.h"

#include "pelion/core/Config.h"
#include "pelion/core/Ref.h"
#include "pelion/main/App.h"

namespace Ostra {

namespace {

Pelion::Ref<Pelion::Service::Config::View> RootView() {
   Pelion::Ref<Pelion::Service::Config::View> root;
   if (Pelion::Service::App* app = Pelion::Service::GetApp()) {
      if (Pelion::Service::Config* config = app->GetConfig()) {
         config->GetRootView(root);
      }
   }
   return root;
}

} // namespace

int64_t ReadConfigInt64(const std::string& path, int64_t fallback) {
   int64_t value = fallback;
   if (Pelion::Ref<Pelion::Service::Config::View> root = RootView()) {
      if (!root->GetInt64(path, value)) {
         value = fallback;
      }
   }
   return value;
}

bool ReadConfigBool(const std::string& path, bool fallback) {
   bool value = fallback;
   if (Pelion::Ref<Pelion::Service::Config::View> root = RootView()) {
      if (!root->GetBool(path, value)) {
         value = fallback;
      }
   }
   return value;
}

} // namespace Ostra
