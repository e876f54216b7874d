// How the ORFS utilities load the kernel's user library: a seam that tests replace.
#pragma once

#include <string>

namespace Csi::Cluster {

// Implementations are thread safe.
class OrfsLibraryLoader {
public:
   // The library bound at once (every symbol resolved now), or null with the loader's text.
   virtual void* Open(const std::string& path, std::string& error) = 0;
   // The named function, or null with the loader's text.
   virtual void* Lookup(void* library, const char* name, std::string& error) = 0;
   virtual void Close(void* library) = 0;

protected:
   ~OrfsLibraryLoader() = default;
};

// dlopen, dlsym and dlclose; one for the process, never released.
OrfsLibraryLoader& GetSystemLibraryLoader();

} // namespace Csi::Cluster
