// The application object's implementation, shared by the files of its start-up, plug-ins and
// services.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/LogManager.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"
#include "pelion/main/App.h"
#include "pelion/main/AppInfo.h"
#include "pelion/main/Plugin.h"
#include "pelion/main/SessionPool.h"
#include "pelion/system/ChannelManager.h"
#include "pelion/system/File.h"
#include "pelion/system/SharedLibrary.h"
#include "pelion/system/ThreadPool.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

namespace Pelion::Service {

class AppImpl : public virtual App, public System::LockableObjectImpl {
public:
   enum State : int32_t {
      kCreated = 0,
      kInitializing = 1,
      kInitialized = 2,
   };

   // Every reference null, no plug-ins or objects, exit code 0 and unset.
   AppImpl() = default;

   // The object's own text, then the channel manager's.
   std::string ToString() const override;

   void Init(Config* config) override;
   Logger* GetLogger() override { return logger.Get(); }
   LogManager* GetLogManager() override { return logManager.Get(); }
   System::ThreadPool* GetThreadPool() override { return threadPool.Get(); }
   Config* GetConfig() override { return config.Get(); }
   SessionPool* GetSessionPool() override { return sessionPool.Get(); }
   void LoadPlugin(const std::string& path, const std::string& entryName,
                   Ref<Plugin>& out) override;
   void GetPlugins(PluginMap& out) override;
   void RegisterObject(const std::string& name, Object* object) override;
   bool UnregisterObject(const std::string& name) override;
   bool LookupObject(const std::string& name, Ref<Object>& out) override;
   void GetObjects(ObjectMap& out) override;
   void CreateChannelReader(const std::string& name, const ChannelCallback& callback, bool tree,
                            Ref<ChannelReader>& out) override;
   void CreateChannelWriter(const std::string& name, Ref<ChannelWriter>& out) override;
   void Run() override;
   void SetExitCode(int32_t code) override;
   int32_t GetExitCode() override;
   void Stop() override;
   void Shutdown() override;
   AppInfo* GetAppInfo() override { return appInfo.Get(); }
   void LoadPlugins() override;
   void InitPlugins() override;
   void StartPlugins() override;

   State GetState() const { return state.load(std::memory_order_acquire); }

private:
   ~AppImpl() override = default;

   void InitTcpKeepAlive();
   void InitWorkingDirectory();
   void InitThreadPool();
   void InitSysCommand();
   // Asks each plug-in to stop until it agrees or the shutdown wait has passed.
   void ShutdownPlugins(int32_t waitSeconds);
   // The path LoadPlugins hands to LoadPlugin for plug-in `name`; empty for the program.
   std::string GetPluginPath(const std::string& name, bool loadDynamic,
                             System::File* baseDirectory);

   Ref<System::ThreadPool> threadPool;
   Ref<Logger> logger;
   Ref<LogManager> logManager;
   Ref<Config> config;
   Ref<Config::View> rootView;
   Ref<SessionPool> sessionPool;
   PluginMap plugins;
   ObjectMap objects;
   std::list<Ref<Plugin>> pluginsInLoadOrder;
   Ref<ChannelManager> channelManager;
   int32_t exitCode = 0;
   bool exitCodeSet = false;
   Ref<AppInfo> appInfo;
   std::atomic<State> state{kCreated};
   bool impersonateManagerCreated = false;
};

// Calls the function of SetAppInitializedHook, when there is one.
void RunAppInitializedHook();

} // namespace Pelion::Service
