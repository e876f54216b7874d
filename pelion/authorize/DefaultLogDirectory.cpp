// The default log directory: the configured one or the system's, then the component's name.
#include "pelion/authorize/DefaultLogDirectory.h"

#include "pelion/core/Config.h"
#include "pelion/main/App.h"

namespace Pelion::Authorize {

namespace {

const char* const kDefaultLogPath = "/var/log/zembla/";

} // namespace

std::string JoinLogDirectory(const std::string& directory, const std::string& name) {
   if (directory.empty() || directory.back() == '/') {
      return directory + name;
   }
   return directory + "/" + name;
}

std::string GetDefaultLogDirectory(const std::string& name) {
   std::string directory;
   if (Service::IsAppInitialized()) {
      Service::Config* config = Service::GetApp()->GetConfig();
      Ref<Service::Config::View> root;
      if (config != nullptr) {
         config->GetRootView(root);
      }
      if (root) {
         root->GetString("defaultLogPath", directory);
      }
   }
   if (directory.empty()) {
      directory = kDefaultLogPath;
   }
   return JoinLogDirectory(directory, name);
}

} // namespace Pelion::Authorize
