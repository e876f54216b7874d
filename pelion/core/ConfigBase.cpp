// The two trees of a configuration and the views it hands out.
#include "pelion/core/ConfigBase.h"

namespace Pelion::Service {

namespace {
const char kRootPath[] = "/";
} // namespace

ConfigBase::ConfigBase() : mainRoot(Node::Create()), baseRoot(Node::Create()) {
   rootView = new ViewBase(kRootPath, mainRoot, baseRoot);
}

ConfigBase::ConfigBase(const Ref<ConfigBackend>& store) : ConfigBase() {
   backend = store;
}

ConfigBase::~ConfigBase() {
   // Views that outlive the configuration keep the roots alive; they see empty trees.
   mainRoot->Clear();
   baseRoot->Clear();
}

void ConfigBase::GetRootView(Ref<View>& out) const {
   out = new ViewBase(kRootPath, mainRoot, baseRoot);
}

bool ConfigBase::GetView(const std::string& path, Ref<View>& out) const {
   return rootView->GetView(path, out);
}

void ConfigBase::GetBaseRootView(Ref<View>& out) const {
   rootView->GetBaseView(std::string(), out);
}

bool ConfigBase::GetBaseView(const std::string& path, Ref<View>& out) const {
   return rootView->GetBaseView(path, out);
}

} // namespace Pelion::Service
