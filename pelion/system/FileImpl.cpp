// File operations over the base library's path routines.
#include "pelion/system/FileImpl.h"

#include "lib/file/file.h"
#include "lib/misc/filePath.h"
#include "lib/misc/posix.h"
#include "pelion/core/Exception.h"
#include "pelion/core/SystemError.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/FileIOErrors.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pelion::System {

namespace {

using MallocText = std::unique_ptr<char, decltype(&std::free)>;

// Queries and changes one file-system entry through its absolute path, largely by handing that
// path to base-library routines. The constructor fixes the path and keeps the text it was given
// aside; afterwards only Rename changes the path, and it must then drop the name and directory
// that SplitPath cached. Strings allocated by those routines go into Own, so they are freed on
// every way out, exceptions included.
MallocText Own(char* text) {
   return MallocText(text, &std::free);
}

std::string AbsolutePath(const std::string& path) {
   if (!path.empty() && path[0] == '/') return path;
   MallocText cwd = Own(File_Cwd(nullptr));
   if (!cwd) return path;
   // The parts are joined without normalising: in /tmp, "../a" becomes "/tmp/../a".
   return std::string(cwd.get()) + "/" + path;
}

bool IsLink(const std::string& path) {
   struct stat st;
   return Posix_Lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

uint64_t CheckedSpace(uint64_t bytes) {
   // The all-ones value marks a failed query here, so it must not reach callers as a huge amount
   // of space.
   if (bytes == ~uint64_t{0}) ThrowErrnoException();
   return bytes;
}

} // namespace

FileImpl::FileImpl(const std::string& path_) : path(AbsolutePath(path_)), givenPath(path_) {}

bool FileImpl::Exists() {
   return File_Exists(path.c_str());
}

bool FileImpl::IsDirectory() {
   return File_IsDirectory(path.c_str());
}

bool FileImpl::IsSymbolicLink() {
   return File_IsSymLink(path.c_str());
}

int64_t FileImpl::GetSize() {
   return File_GetSize(path.c_str());
}

DateTime FileImpl::GetModificationTime() {
   int64_t seconds = File_GetModTime(path.c_str());
   // Negative times are raised to 0 before the scaling to millionths of a second, so 2 becomes
   // 2000000 and -1 becomes 0.
   if (seconds < 0) seconds = 0;
   return DateTime(seconds * 1000000, true);
}

std::string FileImpl::GetOwner() {
   struct stat st;
   if (Posix_Stat(path.c_str(), &st) != 0) ThrowFileIOErrno(errno, path);

   long size = sysconf(_SC_GETPW_R_SIZE_MAX);
   // sysconf may answer -1 when it has no fixed limit; 1024 bytes are used then.
   std::string buffer(size > 0 ? static_cast<size_t>(size) : 1024, '\0');
   struct passwd entry;
   struct passwd* found = nullptr;
   if (Posix_Getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
       found != nullptr) {
      // pw_name points into buffer, so it has to be copied into the returned string before buffer
      // goes away.
      return found->pw_name;
   }
   // A user without a readable passwd entry is named by the decimal uid instead of causing an
   // error.
   return std::to_string(st.st_uid);
}

bool FileImpl::Delete() {
   if (File_IsDirectory(path.c_str())) throw InvalidArgumentException();
   // The base library's unlink deletes a link's target too; a link is removed by itself.
   if (IsLink(path)) return Posix_Unlink(path.c_str()) == 0;
   return File_Unlink(path.c_str()) == 0;
}

std::string FileImpl::GetPath() {
   return path;
}

bool FileImpl::IsAbsolute() {
   // Asks about the text as given, because path has normally been made absolute already.
   return File_IsFullPath(givenPath.c_str());
}

std::string FileImpl::GetRealPath() {
   MallocText real = Own(Posix_RealPath(path.c_str()));
   if (!real) ThrowErrnoException();
   return real.get();
}

void FileImpl::SplitPath() {
   // Two empty strings mean "not split yet", which is why Rename clears both.
   if (!name.empty() || !directory.empty()) return;
   char* dir = nullptr;
   char* base = nullptr;
   File_GetPathName(path.c_str(), &dir, &base);
   MallocText ownedDir = Own(dir);
   MallocText ownedBase = Own(base);
   directory = dir != nullptr ? dir : "";
   name = base != nullptr ? base : "";
}

std::string FileImpl::GetName() {
   SplitPath();
   return name;
}

std::string FileImpl::GetDirectory() {
   SplitPath();
   return directory;
}

std::string FileImpl::GetStem() {
   size_t slash = path.rfind('/');
   size_t start = slash == std::string::npos ? 0 : slash + 1;
   size_t dot = path.rfind('.');
   // A dot before start belongs to a directory name. "/a.b/c" gives "c", "/a/x.tar.gz" gives
   // "x.tar", and "/a/.rc" gives an empty stem.
   if (dot == std::string::npos || dot < start) return path.substr(start);
   return path.substr(start, dot - start);
}

std::string FileImpl::GetExtension() {
   if (IsDirectory()) return "";
   size_t slash = path.rfind('/');
   size_t dot = path.rfind('.');
   // Only the part after the last dot counts: "/a/x.tar.gz" gives "gz", while "/a.b/c" gives
   // nothing.
   if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
   return path.substr(dot + 1);
}

bool FileImpl::CreateDirectory(bool recursive) {
   // An existing directory counts as success; any other existing entry gives false.
   if (Exists()) return IsDirectory();
   if (recursive) return File_CreateDirectoryHierarchy(path.c_str(), nullptr);
   return File_CreateDirectory(path.c_str());
}

bool FileImpl::CreatePrivateDirectory() {
   // Unlike CreateDirectory, this gives false if the entry already exists, so true means this call
   // made the directory, with no access for group or others.
   return Posix_Mkdir(path.c_str(), 0700) == 0;
}

bool FileImpl::DeleteEmptyDirectory() {
   if (!IsDirectory()) throw InvalidArgumentException();
   return File_DeleteEmptyDirectory(path.c_str());
}

bool FileImpl::DeleteDirectoryTree() {
   // Through a link the tree walk would empty the target directory, which is not ours.
   if (!IsDirectory() || IsLink(path)) throw InvalidArgumentException();
   return File_DeleteDirectoryTree(path.c_str());
}

void FileImpl::GetParent(Ref<File>& out) {
   GetSystemFactory()->CreateFile(GetDirectory(), out);
}

void FileImpl::GetChild(const std::string& childName, Ref<File>& out) {
   out = new FileImpl(path + "/" + childName);
}

void FileImpl::CreateTempFile(Ref<File>& out) {
   char* created = nullptr;
   int fd = File_MakeTemp(path.c_str(), &created);
   if (fd < 0) ThrowErrnoException();
   MallocText owned = Own(created);
   // Only the name is passed on; the created file stays on disk after its descriptor is closed.
   close(fd);
   GetSystemFactory()->CreateFile(created, out);
}

bool FileImpl::Rename(const std::string& newPath) {
   // Copying is only for moves across file systems: after any other failure a copy would
   // leave a second, possibly partial file where callers expect an atomic replacement.
   if (Posix_Rename(path.c_str(), newPath.c_str()) != 0 &&
       (errno != EXDEV || !File_Move(path.c_str(), newPath.c_str(), nullptr))) {
      return false;
   }
   MallocText full = Own(File_FullPath(newPath.c_str()));
   // The new path is made absolute again, so later calls do not depend on the working directory.
   path = full ? std::string(full.get()) : AbsolutePath(newPath);
   directory.clear();
   name.clear();
   return true;
}

bool FileImpl::CreateSymbolicLink(const std::string& linkPath, bool replace) {
   if (symlink(path.c_str(), linkPath.c_str()) == 0) return true;
   // errno still belongs to the failed symlink call; only an occupied linkPath is worth a second
   // try.
   if (!replace || errno != EEXIST) return false;
   // Only the entry at linkPath goes: the base library's unlink would delete a link's target.
   if (Posix_Unlink(linkPath.c_str()) != 0) return false;
   return symlink(path.c_str(), linkPath.c_str()) == 0;
}

uint64_t FileImpl::GetCapacity() {
   return CheckedSpace(File_GetCapacity(path.c_str()));
}

uint64_t FileImpl::GetFreeSpace() {
   return CheckedSpace(File_GetFreeSpace(path.c_str(), false));
}

} // namespace Pelion::System
