// Rolling of numbered files: naming, the directory scan, clean-up and compression.
#include "pelion/system/FileRollerImpl.h"

#include "lib/file/fileIO.h"
#include "lib/misc/posix.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/StringUtil.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/Writer.h"
#include "pelion/system/CompressFile.h"
#include "pelion/system/File.h"
#include "pelion/system/FileIOErrors.h"
#include "pelion/system/RolledFileCompressor.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>

namespace Pelion::System {

namespace {

// Opens numbered files in one directory and keeps their count within a limit. The constructor
// scans the directory for the highest number; each Roll then proposes the next one in
// pendingIndex, opens that file, cleans up and only at the end moves highestIndex. Clean-up either
// lists the directory again or, on a thread-pool thread, works from recordedFiles and posts the
// compression as a job. The object's lock guards the two indexes while rolls and jobs use them.
const char kCompressedSuffix[] = ".gz";
// Groups of the name pattern, the whole match included.
constexpr size_t kNamePatternGroups = 3;
// Listing is not bounded: every entry of the directory is looked at.
constexpr uint64_t kAllEntries = std::numeric_limits<uint64_t>::max();

const boost::regex& MetaCharacters() {
   // The dot is left out of this set because EscapeNamePart accepts and escapes it.
   static const boost::regex pattern("[|()^$?*+{}[\\]\\\\]");
   return pattern;
}

// Removes the entry itself: a link planted under a rolled file's name must not make the
// roller delete what it points to. A missing entry counts as removed.
bool RemoveEntry(const std::string& path) {
   return Posix_Unlink(path.c_str()) == 0 || errno == ENOENT;
}

void ListEntries(const std::string& directory, std::deque<Ref<File>>& entries) {
   Ref<File> dir;
   GetSystemFactory()->CreateFile(directory, dir);
   std::unique_ptr<Exception> failure;
   dir->ListDirectory(kAllEntries, entries, failure);
   if (failure) {
      // Unlisted files would be overwritten by a numbering that starts again too low.
      failure->Throw();
   }
}

} // namespace

FileRollerImpl::FileRollerImpl(const std::string& directory, const std::string& prefix,
                               const std::string& middle, const std::string& suffix,
                               const std::string& writerOptions, int32_t maxFiles,
                               int32_t compressionLevel, int32_t flags)
    : directory(directory), prefix(prefix), middle(middle), suffix(suffix), maxFiles(maxFiles),
      compressionLevel(compressionLevel), flags(flags),
      unnumberedName(directory + "/" + prefix + suffix),
      namePattern(BuildNamePattern(prefix, middle, suffix)), writerOptions(writerOptions) {
   if (maxFiles != -1 && maxFiles <= 0) {
      throw InvalidArgumentException(
          FormatString("Invalid value for the maximum number of files: %1", maxFiles));
   }
   Ref<File> dir;
   GetSystemFactory()->CreateFile(directory, dir);
   if (!dir->IsDirectory()) {
      throw InvalidArgumentException("'" + directory + "' is not a directory");
   }
   // The scan comes last because it needs the finished namePattern and a directory known to exist.
   ScanExistingFiles();
}

std::string FileRollerImpl::EscapeNamePart(const std::string& part) {
   boost::smatch hit;
   if (boost::regex_search(part, hit, MetaCharacters())) {
      throw InvalidArgumentException(FormatString(
          "'%1' contains unexpected regex meta characters (it matches '%2')", part, hit.str(0)));
   }
   std::string escaped;
   escaped.reserve(part.size());
   for (char c : part) {
      if (c == '.') {
         escaped += '\\';
      }
      escaped += c;
   }
   return escaped;
}

boost::regex FileRollerImpl::BuildNamePattern(const std::string& prefix, const std::string& middle,
                                              const std::string& suffix) {
   // With prefix "app", middle "." and suffix ".log", both "app.12.log" and "app.12.log.gz" match
   // with index 12. "app.012.log" does not, as an index cannot start with 0.
   std::string text = "^" + EscapeNamePart(prefix) + EscapeNamePart(middle) + "([1-9]\\d*)" +
                      EscapeNamePart(suffix) + "(" + EscapeNamePart(kCompressedSuffix) + ")?$";
   boost::regex pattern(text);
   // mark_count leaves out the whole match, so the index and suffix groups give 2 + 1 = 3.
   size_t groups = pattern.mark_count() + 1;
   if (groups != kNamePatternGroups) {
      throw InvalidArgumentException(FormatString(
          "Regular expression '%1' contains %2 subexpressions, expected %3 subexpressions.", text,
          groups, kNamePatternGroups));
   }
   return pattern;
}

std::string FileRollerImpl::FormatFileName(int32_t index) const {
   return FormatString("%1%2%3%4%5%6", directory, "/", prefix, middle, index, suffix);
}

bool FileRollerImpl::IsOutsideWindow(int32_t index, int32_t current) const {
   if (maxFiles == -1) {
      return false;
   }
   // With maxFiles 3 and current 5 the lowest kept index is 5 - 3 + 1 = 3, so 1 and 2 are outside.
   // Up to current 3 the window simply starts at 1.
   int32_t lowest = current > maxFiles ? current - maxFiles + 1 : 1;
   return index < lowest || index > current;
}

bool FileRollerImpl::ReadIndex(const std::string& name, int32_t& index) const {
   boost::smatch match;
   if (!boost::regex_match(name, match, namePattern)) {
      return false;
   }
   const std::string digits = match.str(1);
   // An index that does not fit, or leaves no room for a next one, is not one of ours.
   auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
   return error == std::errc() && end == digits.data() + digits.size() &&
          index < std::numeric_limits<int32_t>::max();
}

void FileRollerImpl::ScanExistingFiles() {
   std::deque<Ref<File>> entries;
   ListEntries(directory, entries);
   for (const Ref<File>& entry : entries) {
      int32_t index = 0;
      if (entry->IsDirectory() || entry->IsSymbolicLink() || !ReadIndex(entry->GetName(), index)) {
         continue;
      }
      recordedFiles.emplace_back(entry->GetPath(), index);
      // Compressed files count too: with "app.2.log" and "app.3.log.gz" present, the next roll
      // opens 4.
      highestIndex = std::max(highestIndex, index);
   }
}

int32_t FileRollerImpl::NextIndex() {
   MutexLocker lock(this);
   // This is only a proposal. If highestIndex is 7 and the open fails, it stays 7 and the next
   // roll proposes 8 again, leaving no gap.
   pendingIndex = highestIndex + 1;
   return pendingIndex;
}

void FileRollerImpl::Roll(int32_t& descriptor) {
   const std::string path = FormatFileName(NextIndex());
   FileIODescriptor fd;
   FileIOResult result =
       FileIO_Open(&fd, path.c_str(), FILEIO_OPEN_ACCESS_WRITE, FILEIO_ACTION_CREATE_EMPTY);
   CheckFileIOResult(result, path);
   // If clean-up throws, the caller never receives the descriptor, so it has to be closed here.
   ScopeExitGuard closeOnFailure([&fd] { FileIO_Close(&fd); });
   CleanUp();
   closeOnFailure.Dismiss();
   // The caller owns the bare descriptor; only the record's copy of the name goes.
   descriptor = fd.posix;
   free(fd.fileName);
   MutexLocker lock(this);
   highestIndex = pendingIndex;
}

void FileRollerImpl::Roll(Ref<Writer>& out) {
   const std::string path = FormatFileName(NextIndex());
   Ref<Writer> writer;
   GetSystemFactory()->CreateFileWriter(path, writerOptions, false, writer);
   if ((flags & kAlwaysCleanUpSynchronously) != 0 || !IsThreadPoolThread()) {
      // Errors from Close are swallowed so that the exception from the clean-up is the one that
      // reaches the caller.
      ScopeExitGuard closeOnFailure([&writer] {
         try {
            writer->Close();
         } catch (const std::exception&) {
         }
      });
      CleanUp();
      closeOnFailure.Dismiss();
   } else {
      CleanUpAsync();
   }
   if ((flags & kKeepLink) != 0) {
      Ref<File> newest;
      GetSystemFactory()->CreateFile(path, newest);
      // Passing true replaces the link left by an earlier roll.
      newest->CreateSymbolicLink(unnumberedName, true);
   }
   {
      MutexLocker lock(this);
      highestIndex = pendingIndex;
   }
   // The caller's reference changes only once the roll has succeeded.
   out = writer;
}

void FileRollerImpl::CleanUp() {
   std::deque<Ref<File>> entries;
   ListEntries(directory, entries);
   for (const Ref<File>& entry : entries) {
      int32_t index = 0;
      if (entry->IsDirectory() || entry->IsSymbolicLink() || !ReadIndex(entry->GetName(), index)) {
         continue;
      }
      int32_t current = 0;
      {
         MutexLocker lock(this);
         // During a roll highestIndex still names the previous file. Judged by it alone, the file
         // just opened would lie above the window and be deleted.
         current = std::max(highestIndex, pendingIndex);
      }
      const std::string path = entry->GetPath();
      if (IsOutsideWindow(index, current)) {
         RemoveEntry(path);
      } else if ((flags & kCompressOnRoll) != 0 && index != current &&
                 !StringUtil::EndsWith(path, kCompressedSuffix)) {
         // The current file is still being written and must stay as it is; the suffix test keeps a
         // compressed file from being compressed again.
         CompressFile(path, path + kCompressedSuffix, compressionLevel);
      }
   }
}

void FileRollerImpl::CleanUpAsync() {
   int32_t leftBehind = 0;
   {
      MutexLocker lock(this);
      recordedFiles.emplace_back(FormatFileName(pendingIndex), pendingIndex);
      for (auto it = recordedFiles.begin(); it != recordedFiles.end();) {
         if (!IsOutsideWindow(it->second, pendingIndex)) {
            ++it;
            continue;
         }
         bool removed = RemoveEntry(it->first);
         // The file may exist in either form. A missing one counts as removed, and this call runs
         // even if the first failed; a record whose removal failed stays for the next roll to
         // retry.
         removed = RemoveEntry(it->first + kCompressedSuffix) && removed;
         it = removed ? recordedFiles.erase(it) : std::next(it);
      }
      // Roll has not moved highestIndex yet, so this is the file before the new one: 4 while 5 is
      // pending.
      leftBehind = highestIndex;
   }
   // Before the first roll there is no file to compress.
   if ((flags & kCompressOnRoll) != 0 && leftBehind > 0) {
      // The job may run after Roll has returned, so it holds a reference to the roller.
      Ref<FileRollerImpl> self(this);
      RolledFileCompressor::Get().Post([self, leftBehind] { self->CompressJob(leftBehind); });
   }
}

void FileRollerImpl::CompressJob(int32_t index) {
   const std::string source = FormatFileName(index);
   const std::string destination = source + kCompressedSuffix;
   CompressFile(source, destination, compressionLevel);
   int32_t pending = 0;
   {
      MutexLocker lock(this);
      // Read after compressing, because further rolls may have moved the window meanwhile. With
      // maxFiles 3 and pending 9 the lowest kept index is 7, so a result for 6 is deleted at once.
      pending = pendingIndex;
   }
   if (maxFiles != -1 && index < pending - maxFiles + 1) {
      RemoveEntry(destination);
   }
}

} // namespace Pelion::System
