// How the VM-process watcher loads the VM-process library: a seam that tests replace.
#pragma once

#include <string>

// Implementations are thread safe.
class QixLibraryLoader {
public:
   // The library, its functions bound when first called, or null with the loader's text.
   virtual void* Open(const std::string& name, std::string& error) = 0;
   // Forgets an earlier failure, so that a later text is the lookup's own.
   virtual void ClearError() = 0;
   // The named function, or null with the loader's text.
   virtual void* Lookup(void* library, const char* name, std::string& error) = 0;
   virtual void Close(void* library) = 0;

protected:
   ~QixLibraryLoader() = default;
};

// dlopen, dlsym and dlclose. An empty folder leaves the search to the loader
// (LD_LIBRARY_PATH); otherwise the name is opened in that folder.
class DynamicQixLibraryLoader final : public QixLibraryLoader {
public:
   explicit DynamicQixLibraryLoader(std::string folder = "") : folder(std::move(folder)) {}

   void* Open(const std::string& name, std::string& error) override;
   void ClearError() override;
   void* Lookup(void* library, const char* name, std::string& error) override;
   void Close(void* library) override;

private:
   const std::string folder;
};

// The loader in use: the dynamic loader's own search unless a test installed another.
QixLibraryLoader& GetQixLibraryLoader();
// Null: the default again. The installed loader must outlive its use.
void SetQixLibraryLoader(QixLibraryLoader* loader);
