// The application object: the one per process that starts it from its configuration file,
// owns the process-wide services, runs the main loop and ends the process.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/main/AppInfo.h"
#include "pelion/main/Plugin.h"
#include "pelion/system/ChannelReader.h"
#include "pelion/system/ChannelWriter.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace Pelion {
class SessionPool;
}

namespace Pelion::System {
class SharedLibrary;
class ThreadPool;
} // namespace Pelion::System

namespace Pelion::Service {

class LogManager;
class Logger;

// Init, Run and Shutdown run on the main thread. The getters may be called from any thread:
// they read fields that Init sets once and only Shutdown clears, without a lock and without
// a reference count change. The plug-ins and the registry of named objects are guarded by
// the application lock.
class App : public virtual Object {
public:
   using PluginMap = std::map<std::string, std::pair<Ref<Plugin>, Ref<System::SharedLibrary>>>;
   using ObjectMap = std::map<std::string, Ref<Object>>;

   // The start-up sequence over the process configuration; every exception it does not
   // tolerate itself leaves with the application still initialising.
   virtual void Init(Config* config) = 0;
   // Null before the step of Init that sets them and after Shutdown.
   virtual Logger* GetLogger() = 0;
   virtual LogManager* GetLogManager() = 0;
   virtual System::ThreadPool* GetThreadPool() = 0;
   virtual Config* GetConfig() = 0;
   virtual SessionPool* GetSessionPool() = 0;

   // Loads the configured plug-ins in dependency order, then runs Init of each, then Start.
   virtual void LoadPlugins() = 0;
   virtual void InitPlugins() = 0;
   virtual void StartPlugins() = 0;
   // Loads one plug-in from the library (empty path: the program itself) through the named
   // entry function. SystemException when the library does not load, NotFoundException when
   // the entry is missing, AlreadyExistsException when the plug-in's name is taken. An entry
   // that hands out nothing leaves `out` alone.
   virtual void LoadPlugin(const std::string& path, const std::string& entryName,
                           Ref<Plugin>& out) = 0;
   // Replaces `out` with a copy of the plug-ins by name.
   virtual void GetPlugins(PluginMap& out) = 0;

   // AlreadyExistsException when the name is taken.
   virtual void RegisterObject(const std::string& name, Object* object) = 0;
   // False when the name is not registered.
   virtual bool UnregisterObject(const std::string& name) = 0;
   // False, with `out` null, when the name is not registered.
   virtual bool LookupObject(const std::string& name, Ref<Object>& out) = 0;
   virtual void GetObjects(ObjectMap& out) = 0;

   // After Init: endpoints on the channel manager's channel `name` (a slash path,
   // InvalidArgumentException otherwise); a tree reader also receives what is posted below the
   // channel.
   virtual void CreateChannelReader(const std::string& name, const ChannelCallback& callback,
                                    bool tree, Ref<ChannelReader>& out) = 0;
   virtual void CreateChannelWriter(const std::string& name, Ref<ChannelWriter>& out) = 0;

   // Lends the calling thread to the thread pool's main-thread queue until Stop.
   virtual void Run() = 0;
   // The status Shutdown ends the process with.
   virtual void SetExitCode(int32_t code) = 0;
   // 0 until SetExitCode.
   virtual int32_t GetExitCode() = 0;
   // Ends Run; nothing before the thread pool exists.
   virtual void Stop() = 0;
   // Stops the plug-ins (each asked until it agrees, all within "app/shutdownWaitTimeInSecs"),
   // releases the services and ends the process at once with the exit code, without exit
   // handlers or static destructors. Returns only when the thread pool was never made (or
   // Shutdown already ran).
   virtual void Shutdown() = 0;
   virtual AppInfo* GetAppInfo() = 0;
};

// The application object, or null before CreateApp.
App* GetApp();
// True once Init has completed every step.
bool IsAppInitialized();
// The calling thread's pool, else the application's; WrongThreadException without either.
System::ThreadPool* GetWorkPool();
// Makes the process's application object; AlreadyInitializedException when one exists.
void CreateApp();
// The start-up entry point: makes the application, loads the configuration file at `path`
// with a copy of `defaults`' tree behind it as its defaults, runs Init and loads, initialises
// and starts the plug-ins. Every failure leaves as the exception.
void InitAppFromFile(Config* defaults, const std::string& path);
// Called once at the end of Init; a later call replaces the function.
void SetAppInitializedHook(void (*hook)());
// Sets the base library's product identity (only its first setting counts).
void SetProductStateFromAppInfo(const AppInfo& info);

} // namespace Pelion::Service
