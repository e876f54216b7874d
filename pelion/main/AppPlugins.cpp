// The application's plug-ins: finding, loading, starting.
#include "pelion/main/AppImpl.h"

#include "lib/misc/filePath.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/main/PluginOrder.h"

#include <cctype>
#include <vector>

namespace Pelion::Service {

namespace {

const char kFallbackEntry[] = "PelionPluginEntry";

std::string DefaultEntryName(const std::string& name) {
   std::string entry = name;
   if (!entry.empty()) {
      entry[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0])));
   }
   return entry + "PluginEntry";
}

} // namespace

void AppImpl::LoadPlugins() {
   bool load = true;
   rootView->GetBool("pelion/loadPlugins", load);
   if (!load) {
      return;
   }
   bool loadDynamic = true;
   rootView->GetBool("pelion/loadDynamicPlugins", loadDynamic);
   std::vector<std::string> names;
   if (!rootView->GetChildren("plugins", names) || names.empty()) {
      return;
   }
   std::string baseDirectoryName;
   rootView->GetString("pelion/pluginBaseDir", baseDirectoryName);
   Ref<System::File> baseDirectory;
   if (!baseDirectoryName.empty()) {
      System::GetSystemFactory()->CreateFile(baseDirectoryName, baseDirectory);
      if (logger->level >= kLogVerbose) {
         Log(logger.Get(), kLogVerbose, "Plugin base directory: %1", baseDirectoryName);
      }
   }

   std::vector<std::string> order;
   OrderPlugins(*rootView, names, logger.Get(), order);
   for (const std::string& name : order) {
      if (logger->level >= kLogInfo) {
         Log(logger.Get(), kLogInfo, "Trying %1", name);
      }
      const std::string prefix = "plugins/" + name;
      bool enabled = true;
      rootView->GetBool(prefix + "/enabled", enabled);
      if (!enabled) {
         continue;
      }
      const std::string path = GetPluginPath(name, loadDynamic, baseDirectory.Get());
      std::string entryName = DefaultEntryName(name);
      rootView->GetString(prefix + "/entry", entryName);

      Ref<Plugin> plugin;
      try {
         LoadPlugin(path, entryName, plugin);
      } catch (const NotFoundException&) {
         if (path.empty()) {
            throw;
         }
         if (logger->level >= kLogVerbose) {
            Log(logger.Get(), kLogVerbose, "NotFound, reload: Plugin %1 absolute path: %2", name,
                path);
         }
         LoadPlugin(path, kFallbackEntry, plugin);
      }
      if (plugin) {
         pluginsInLoadOrder.push_back(plugin);
      }
   }
}

std::string AppImpl::GetPluginPath(const std::string& name, bool loadDynamic,
                                   System::File* baseDirectory) {
   const std::string prefix = "plugins/" + name;
   bool isStatic = false;
   bool isDynamic = false;
   rootView->GetBool(prefix + "/static", isStatic);
   rootView->GetBool(prefix + "/dynamic", isDynamic);
   std::string path;
   if (loadDynamic || isDynamic) {
      rootView->GetString(prefix + "/path", path);
   }
   if (isStatic || path.empty()) {
      if (logger->level >= kLogVerbose) {
         Log(logger.Get(), kLogVerbose, "Plugin %1 statically linked", name);
      }
      return std::string();
   }
   if (logger->level >= kLogVerbose) {
      Log(logger.Get(), kLogVerbose, "Plugin %1 path: %2", name, path);
   }
   Ref<System::File> file;
   if (baseDirectory != nullptr && !File_IsFullPath(path.c_str())) {
      baseDirectory->GetChild(path, file);
   } else {
      System::GetSystemFactory()->CreateFile(path, file);
   }
   path = file->GetPath();
   if (logger->level >= kLogVerbose) {
      Log(logger.Get(), kLogVerbose, "Plugin %1 absolute path: %2", name, path);
   }
   return path;
}

void AppImpl::LoadPlugin(const std::string& path, const std::string& entryName, Ref<Plugin>& out) {
   System::MutexLocker locker(this);
   Ref<System::SharedLibrary> library;
   System::GetSystemFactory()->CreateSharedLibrary(path, library);
   library->Load();
   auto entry = reinterpret_cast<PluginEntry>(library->GetEntryPoint(entryName));
   Ref<Plugin> plugin;
   entry(nullptr, nullptr, plugin);
   if (!plugin) {
      return;
   }
   const std::string name = plugin->GetName();
   if (plugins.count(name) != 0) {
      throw AlreadyExistsException();
   }
   plugins.emplace(name, std::make_pair(plugin, library));
   out = plugin;
}

void AppImpl::InitPlugins() {
   for (const Ref<Plugin>& plugin : pluginsInLoadOrder) {
      plugin->Init();
   }
}

void AppImpl::StartPlugins() {
   for (const Ref<Plugin>& plugin : pluginsInLoadOrder) {
      plugin->Start();
   }
}

} // namespace Pelion::Service
