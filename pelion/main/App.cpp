// The process's one application object and the start-up entry point.
#include "pelion/main/App.h"

#include "lib/productState/productState.h"
#include "pelion/core/Exception.h"
#include "pelion/main/AppImpl.h"
#include "pelion/main/XmlConfig.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <atomic>

namespace Pelion::Service {

namespace {

// Holds one reference for the life of the process.
std::atomic<AppImpl*> application{nullptr};
std::atomic<void (*)()> initializedHook{nullptr};

} // namespace

App* GetApp() {
   return application.load(std::memory_order_acquire);
}

System::ThreadPool* GetWorkPool() {
   System::ThreadPool* pool = System::GetCurrentThreadPool();
   App* app = GetApp();
   if (pool == nullptr && app != nullptr) {
      pool = app->GetThreadPool();
   }
   if (pool == nullptr) {
      throw WrongThreadException();
   }
   return pool;
}

bool IsAppInitialized() {
   AppImpl* app = application.load(std::memory_order_acquire);
   return app != nullptr && app->GetState() == AppImpl::kInitialized;
}

void CreateApp() {
   Ref<AppImpl> created = new AppImpl();
   AppImpl* expected = nullptr;
   if (!application.compare_exchange_strong(expected, created.Get(), std::memory_order_acq_rel)) {
      throw AlreadyInitializedException();
   }
   created.Detach();
}

void InitAppFromFile(Config* defaults, const std::string& path) {
   CreateApp();
   Ref<App> app = GetApp();

   Ref<Config> fileConfig;
   CreateXmlConfigFromFile(path, -1, 0, fileConfig);
   fileConfig->Load();
   Ref<Config::View> defaultsRoot;
   defaults->GetRootView(defaultsRoot);
   Ref<Config::View> baseRoot;
   fileConfig->GetBaseRootView(baseRoot);
   baseRoot->Replace("/", defaultsRoot.Get());

   app->Init(fileConfig.Get());
   app->LoadPlugins();
   app->InitPlugins();
   app->StartPlugins();
}

void SetAppInitializedHook(void (*hook)()) {
   initializedHook.store(hook, std::memory_order_release);
}

void RunAppInitializedHook() {
   void (*hook)() = initializedHook.load(std::memory_order_acquire);
   if (hook != nullptr) {
      hook();
   }
}

void SetProductStateFromAppInfo(const AppInfo& info) {
   ProductState_Set(0, info.GetName().c_str(), info.GetVersion().c_str(), info.GetBuildNumber());
}

} // namespace Pelion::Service
