// The kernel's user library loaded through the dynamic loader.
#include "qor/csi/kel/cluster/OrfsLibraryLoader.h"

#include <dlfcn.h>

namespace Csi::Cluster {

namespace {

std::string LoaderError() {
   const char* text = dlerror();
   return text != nullptr ? text : "";
}

class DynamicLoader final : public OrfsLibraryLoader {
public:
   void* Open(const std::string& path, std::string& error) override {
      void* library = dlopen(path.c_str(), RTLD_NOW);
      if (library == nullptr) {
         error = LoaderError();
      }
      return library;
   }
   void* Lookup(void* library, const char* name, std::string& error) override {
      dlerror();
      void* symbol = dlsym(library, name);
      if (symbol == nullptr) {
         error = LoaderError();
      }
      return symbol;
   }
   void Close(void* library) override { dlclose(library); }
};

} // namespace

OrfsLibraryLoader& GetSystemLibraryLoader() {
   static auto* loader = new DynamicLoader();
   return *loader;
}

} // namespace Csi::Cluster
