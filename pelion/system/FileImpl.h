// The file-system entry object behind File.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/system/File.h"

#include <string>

namespace Pelion::System {

// Works on the absolute path; caches only the name and directory parts, which Rename resets.
class FileImpl : public File, public ObjectImpl {
public:
   // A path not starting with "/" is joined to the working directory (used as given when that
   // cannot be read).
   explicit FileImpl(const std::string& path);

   bool Exists() override;
   bool IsDirectory() override;
   bool IsSymbolicLink() override;
   int64_t GetSize() override;
   DateTime GetModificationTime() override;
   std::string GetOwner() override;
   bool Delete() override;
   std::string GetPath() override;
   bool IsAbsolute() override;
   std::string GetRealPath() override;
   std::string GetName() override;
   std::string GetStem() override;
   std::string GetExtension() override;
   void ListDirectory(uint64_t maxEntries, std::deque<Ref<File>>& files,
                      std::unique_ptr<Exception>& failure) override;
   bool CreateDirectory(bool recursive) override;
   bool CreatePrivateDirectory() override;
   bool DeleteEmptyDirectory() override;
   bool DeleteDirectoryTree() override;
   std::string GetDirectory() override;
   void GetParent(Ref<File>& out) override;
   void GetChild(const std::string& name, Ref<File>& out) override;
   void CreateTempFile(Ref<File>& out) override;
   bool Rename(const std::string& newPath) override;
   bool CreateSymbolicLink(const std::string& linkPath, bool replace) override;
   uint64_t GetCapacity() override;
   uint64_t GetFreeSpace() override;
   void Find(const std::vector<std::string>& patterns, int32_t flags, uint64_t maxResults,
             std::vector<Ref<File>>& files) override;

private:
   void SplitPath();

   std::string path;
   std::string directory;
   std::string name;
   std::string givenPath;
};

} // namespace Pelion::System
