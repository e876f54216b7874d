// The VM-process library through the dynamic loader.
#include "qor/csi/kel/hal/QixLibraryLoader.h"

#include <atomic>
#include <dlfcn.h>

namespace {

std::string QixLoaderError() {
   const char* text = dlerror();
   return text != nullptr ? text : "";
}

std::atomic<QixLibraryLoader*> installedQixLoader{nullptr};

} // namespace

void* DynamicQixLibraryLoader::Open(const std::string& name, std::string& error) {
   const std::string path = folder.empty() ? name : folder + "/" + name;
   void* library = dlopen(path.c_str(), RTLD_LAZY);
   if (library == nullptr) {
      error = QixLoaderError();
   }
   return library;
}

void DynamicQixLibraryLoader::ClearError() {
   dlerror();
}

void* DynamicQixLibraryLoader::Lookup(void* library, const char* name, std::string& error) {
   dlerror();
   void* symbol = dlsym(library, name);
   if (symbol == nullptr) {
      error = QixLoaderError();
   }
   return symbol;
}

void DynamicQixLibraryLoader::Close(void* library) {
   dlclose(library);
}

QixLibraryLoader& GetQixLibraryLoader() {
   static auto* system = new DynamicQixLibraryLoader();
   QixLibraryLoader* installed = installedQixLoader.load();
   return installed != nullptr ? *installed : *system;
}

void SetQixLibraryLoader(QixLibraryLoader* loader) {
   installedQixLoader.store(loader);
}
