// The dynamic-loader implementation of SharedLibrary.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/system/File.h"
#include "pelion/system/SharedLibrary.h"

#include <string>

namespace Pelion::System {

class SharedLibraryPosix : public SharedLibrary, public ObjectImpl {
public:
   // An empty path names the running program, found through /proc/self/exe (SystemException
   // when that cannot be read); on the hypervisor kernel or a simulated host it has no path.
   explicit SharedLibraryPosix(const std::string& path);

   // The program's path for the running program; "exe" on the hypervisor kernel and empty on
   // a simulated host, where it has no file.
   std::string GetPath() override;
   void Load() override;
   void Unload() override;
   void* GetEntryPoint(const std::string& name) override;

private:
   void* handle = nullptr;
   Ref<File> file;
   bool isSelf;
};

} // namespace Pelion::System
