// A named file-system entry: questions about it, changes to it, listing and searching.
#pragma once

#include "pelion/core/DateTime.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Pelion {
class Exception;
}

namespace Pelion::System {

// Created through the system factory (CreateFile, GetTempDirectory); it holds no descriptor and
// looks at the file system on every call. Not locked: one thread at a time per object.
// Questions never throw; changes answer false on failure unless they say otherwise.
class File : public virtual Object {
public:
   // Flags of Find; they may be combined.
   enum FindFlags : int32_t {
      kFindRecursive = 2,     // descend into subdirectories (never through symbolic links)
      kFindCaseSensitive = 4, // without it the patterns ignore case
      kFindSorted = 8,        // directories first, then the other entries that still exist
      kFindDirectoriesOnly = 16,
   };

   virtual bool Exists() = 0;
   virtual bool IsDirectory() = 0;
   // The path itself, not its target, is a link.
   virtual bool IsSymbolicLink() = 0;
   // -1 when the size cannot be read.
   virtual int64_t GetSize() = 0;
   // Local time; the epoch when the time cannot be read.
   virtual DateTime GetModificationTime() = 0;
   // The owner's user name, or the user id in decimal when it has no password entry. Throws
   // the file I/O exception for errno when the path cannot be examined.
   virtual std::string GetOwner() = 0;
   // Removes a file, or a symbolic link itself (never its target). Throws
   // InvalidArgumentException for a directory or a link to one.
   virtual bool Delete() = 0;
   // The absolute path.
   virtual std::string GetPath() = 0;
   // Whether the path was given absolute.
   virtual bool IsAbsolute() = 0;
   // Every link resolved; throws SystemException when that fails.
   virtual std::string GetRealPath() = 0;
   // The last path component.
   virtual std::string GetName() = 0;
   // The last component without the text from its last dot on.
   virtual std::string GetStem() = 0;
   // The text after the last dot of the last component; empty for a directory.
   virtual std::string GetExtension() = 0;
   // Appends up to maxEntries children of this directory to files (none for a non-directory).
   // A listing failure is stored in failure (a SystemException); nothing is thrown.
   virtual void ListDirectory(uint64_t maxEntries, std::deque<Ref<File>>& files,
                              std::unique_ptr<Exception>& failure) = 0;
   // Mode 0777 before the umask; an existing path answers whether it is a directory.
   virtual bool CreateDirectory(bool recursive) = 0;
   // Mode 0700.
   virtual bool CreatePrivateDirectory() = 0;
   // Both throw InvalidArgumentException when the path is not a directory.
   virtual bool DeleteEmptyDirectory() = 0;
   virtual bool DeleteDirectoryTree() = 0;
   // Everything before the last component, trailing separators removed.
   virtual std::string GetDirectory() = 0;
   virtual void GetParent(Ref<File>& out) = 0;
   // The entry path + "/" + name; it need not exist.
   virtual void GetChild(const std::string& name, Ref<File>& out) = 0;
   // A new, empty file in this path's directory named after the last component and a unique
   // number. Throws SystemException on failure.
   virtual void CreateTempFile(Ref<File>& out) = 0;
   // On success this object names the new path. Falls back to copying only when the new path
   // lies on another file system, so a failed rename never leaves a partial target behind.
   virtual bool Rename(const std::string& newPath) = 0;
   // A link at linkPath to this path; with replace, an entry already at linkPath (the entry
   // itself, never what a link there points to) is replaced.
   virtual bool CreateSymbolicLink(const std::string& linkPath, bool replace) = 0;
   // Bytes of the file system holding the path; throw SystemException on failure.
   virtual uint64_t GetCapacity() = 0;
   virtual uint64_t GetFreeSpace() = 0;
   // Entries of this directory (of its tree with kFindRecursive) whose whole name matches one
   // of the regular expressions (ECMAScript syntax), at most maxResults of them, appended to
   // files.
   // Throws InvalidArgumentException for a non-directory or a missing or empty pattern, the
   // regular-expression error for a pattern that does not compile, and a listing failure
   // when nothing was found.
   virtual void Find(const std::vector<std::string>& patterns, int32_t flags, uint64_t maxResults,
                     std::vector<Ref<File>>& files) = 0;
};

} // namespace Pelion::System
