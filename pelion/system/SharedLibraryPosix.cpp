// Shared libraries through dlopen, dlsym and dlclose.
#include "pelion/system/SharedLibraryPosix.h"

#include "lib/misc/hostType.h"
#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"

#include <dlfcn.h>
#include <unistd.h>

namespace Pelion::System {

SharedLibraryPosix::SharedLibraryPosix(const std::string& path) : isSelf(path.empty()) {
   std::string target = path;
   if (isSelf) {
      if (HostType_OSIsHostKernel() || HostType_OSIsSimulatedHost()) return;
      char buffer[4096];
      ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
      if (length < 0) throw SystemException(0, "Readlink on /proc/self/exe failed");
      target.assign(buffer, static_cast<size_t>(length));
   }
   GetSystemFactory()->CreateFile(target, file);
}

std::string SharedLibraryPosix::GetPath() {
   if (isSelf && HostType_OSIsHostKernel()) return "exe";
   return file ? file->GetPath() : std::string();
}

void SharedLibraryPosix::Load() {
   std::string path = GetPath();
   void* loaded = dlopen(isSelf ? nullptr : path.c_str(), RTLD_NOW | RTLD_GLOBAL);
   if (loaded == nullptr) {
      const char* error = dlerror();
      throw SystemException(0, "Failed to load " + path + ": " + (error ? error : ""));
   }
   handle = loaded;
}

void SharedLibraryPosix::Unload() {
   // dlclose of a null handle is undefined behaviour; it fails the same way a refused close does.
   if (handle == nullptr || dlclose(handle) != 0) throw SystemException(0, "dlclose failed");
   handle = nullptr;
}

void* SharedLibraryPosix::GetEntryPoint(const std::string& name) {
   void* symbol = handle != nullptr ? dlsym(handle, name.c_str()) : nullptr;
   if (symbol == nullptr) {
      throw NotFoundException(std::string("GetEntryPoint") + ": " + "entryPointName = " + name);
   }
   return symbol;
}

} // namespace Pelion::System
