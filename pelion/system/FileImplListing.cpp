// Directory listing and regular-expression file search of FileImpl.
#include "pelion/system/FileImpl.h"

#include "lib/file/file.h"
#include "lib/log/err.h"
#include "lib/misc/posix.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"

#include <boost/regex.hpp>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>

namespace Pelion::System {

namespace {

// What a per-entry callback answers.
enum ListDirectoryAction : int { kStop = 0, kContinue = 1 };

using EntryCallback = std::function<int(const char* name)>;
using PathEntryCallback =
    std::function<int(const std::string& directory, const char* separator, const char* name)>;

// Frees count names, or for a negative count every name up to the first null one.
void FreeStringList(char** list, int count) {
   if (list == nullptr) return;
   for (int i = 0; count < 0 ? list[i] != nullptr : i < count; ++i) {
      std::free(list[i]);
   }
   std::free(list);
}

// Hands each name to callback until it answers stop. The number of names handed over, or
// the base library's negative result when listing failed.
int ListDirectoryInt(const std::string& directory, const EntryCallback& callback) {
   char** names = nullptr;
   int count = File_ListDirectory(directory.c_str(), &names);
   if (count < 0) return count;
   int handed = 0;
   try {
      while (handed < count) {
         if (callback(names[handed++]) == kStop) break;
      }
   } catch (...) {
      FreeStringList(names, count);
      throw;
   }
   FreeStringList(names, count);
   return handed;
}

// 0 when the directory was listed, else the errno of the failed listing (taken at once, before
// anything else can change it).
int ListDirectoryWithPath(const std::string& path, const PathEntryCallback& callback) {
   const char* separator = !path.empty() && path.back() == '/' ? "" : "/";
   EntryCallback forward = [&](const char* name) {
      return *name == '\0' ? kContinue : callback(path, separator, name);
   };
   return ListDirectoryInt(path, forward) < 0 ? errno : 0;
}

// Keeps the first listing failure of a search.
void RecordFailure(std::unique_ptr<Exception>& failure, int errorNumber) {
   if (errorNumber != 0 && !failure) failure = std::make_unique<SystemException>(errorNumber);
}

// The walk of one Find call.
class Search {
public:
   Search(const std::vector<boost::regex>& patterns, int32_t flags, uint64_t remaining,
          std::vector<Ref<File>>& results)
       : patterns(patterns), flags(flags), remaining(remaining), results(results) {}

   void Run(const std::string& top) {
      if (remaining == 0) return;
      if ((flags & (File::kFindRecursive | File::kFindDirectoriesOnly)) == 0) {
         RecordFailure(failure,
                       ListDirectoryWithPath(top, [this](const std::string& dir, const char* sep,
                                                         const char* name) {
                          return Matches(name) ? Add(new FileImpl(dir + sep + name)) : kContinue;
                       }));
         return;
      }
      // Depth first: the most recently found directory is walked next.
      std::vector<std::string> pending{top};
      while (!pending.empty() && remaining != 0) {
         std::string dir = std::move(pending.back());
         pending.pop_back();
         RecordFailure(failure, ListDirectoryWithPath(dir, [&](const std::string& d,
                                                               const char* sep, const char* name) {
                          return Step(pending, Ref<FileImpl>(new FileImpl(d + sep + name)), name);
                       }));
      }
   }

   std::unique_ptr<Exception> failure;

private:
   int Step(std::vector<std::string>& pending, const Ref<FileImpl>& entry, const char* name) {
      if (flags & File::kFindRecursive) {
         struct stat st;
         // lstat: a link to a directory is a candidate but never walked through. Entries that
         // vanish or cannot be examined are skipped; any other failure is told.
         if (Posix_Lstat(entry->GetPath().c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
               pending.push_back(entry->GetPath());
            }
         } else if (errno != EACCES && errno != ENOENT) {
            const int error = errno;
            Service::Logger* logger = Service::GetDefaultLogger();
            if (logger->level >= Service::kLogWarning) {
               Service::Log(logger, Service::kLogWarning, "Ignoring bad search path '%1' : %2 (%3)",
                            entry->GetPath(), Err_Errno2String(error), error);
            }
         }
      }
      if ((flags & File::kFindDirectoriesOnly) && !entry->IsDirectory()) return kContinue;
      return Matches(name) ? Add(entry) : kContinue;
   }

   bool Matches(const char* name) const {
      for (const boost::regex& pattern : patterns) {
         if (boost::regex_match(name, pattern)) return true;
      }
      return false;
   }

   int Add(const Ref<File>& file) {
      results.push_back(file);
      return --remaining == 0 ? kStop : kContinue;
   }

   const std::vector<boost::regex>& patterns;
   int32_t flags;
   uint64_t remaining;
   std::vector<Ref<File>>& results;
};

// Directories first, then the other entries that still exist, each group in found order.
void SortFound(std::vector<Ref<File>>& files, size_t first) {
   std::vector<Ref<File>> directories;
   std::vector<Ref<File>> others;
   for (size_t i = first; i < files.size(); ++i) {
      if (files[i]->IsDirectory()) {
         directories.push_back(files[i]);
      } else if (files[i]->Exists()) {
         others.push_back(files[i]);
      }
   }
   files.resize(first);
   files.insert(files.end(), directories.begin(), directories.end());
   files.insert(files.end(), others.begin(), others.end());
}

} // namespace

void FileImpl::ListDirectory(uint64_t maxEntries, std::deque<Ref<File>>& files,
                             std::unique_ptr<Exception>& failure) {
   if (maxEntries == 0 || !IsDirectory()) return;
   uint64_t remaining = maxEntries;
   int errorNumber =
       ListDirectoryWithPath(path, [&](const std::string& dir, const char* sep, const char* entry) {
          files.push_back(new FileImpl(dir + sep + entry));
          return --remaining == 0 ? kStop : kContinue;
       });
   if (errorNumber != 0) failure = std::make_unique<SystemException>(errorNumber);
}

void FileImpl::Find(const std::vector<std::string>& patterns, int32_t flags, uint64_t maxResults,
                    std::vector<Ref<File>>& files) {
   if (!IsDirectory() || patterns.empty()) throw InvalidArgumentException();
   // ECMAScript is the standard library's Perl-like grammar.
   boost::regex::flag_type syntax = boost::regex::perl;
   if ((flags & kFindCaseSensitive) == 0) syntax |= boost::regex::icase;
   std::vector<boost::regex> compiled;
   for (const std::string& pattern : patterns) {
      if (pattern.empty()) throw InvalidArgumentException();
      compiled.emplace_back(pattern, syntax);
   }

   size_t first = files.size();
   Search search(compiled, flags, maxResults, files);
   search.Run(path);
   if (search.failure && files.size() == first) search.failure->Throw();
   if (flags & kFindSorted) SortFound(files, first);
}

} // namespace Pelion::System
