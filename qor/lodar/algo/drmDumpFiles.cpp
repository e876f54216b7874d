// Writing drmdump files, closing them and trimming their directory.
#include "qor/lodar/algo/drmDumpFiles.h"

#include "pelion/core/DateTime.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/File.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmDomainStats.h"
#include "qor/lodar/algo/drmDump.h"
#include "qor/lodar/algo/drmDumpStreams.h"
#include "qor/lodar/algo/drmException.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmRecommendation.h"
#include "qor/lodar/algo/drmSpi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

namespace Lodar {

namespace {

using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogWarning;
using Pelion::System::File;

// Goes out as the first line of a dump, ahead of the module key and the records.
constexpr int32_t kDrmdumpVersion = 191;
constexpr int kOptDrmdumpResActions = 27;
constexpr int kOptEnableMinimalDumping = 5;

// CloseDrmdump removes an incomplete dump through this; a file that is already gone is no error.
void DeleteIfPresent(const std::string& fileName) {
   Ref<File> file;
   Pelion::System::GetSystemFactory()->CreateFile(fileName, file);
   if (file->Exists()) {
      file->Delete();
   }
}

} // namespace

// The table follows the order of DrmDumpKind, so a new kind needs its name at the same index and a
// larger bound. Kinds outside 0 to 5 give an empty name.
const char* DrmDumpKindName(int32_t kind) {
   static const char* const kNames[] = {"proposeResActions", "proposeNonResActions",  "mapVm",
                                        "sioProposeActions", "sioProposeEvacuations", "sioMapVm"};
   return kind >= 0 && kind < 6 ? kNames[kind] : "";
}

// Takes over the stream: it is closed whatever the result, so callers must not touch it
// afterwards.
bool CloseDrmdump(const std::string& fileName, FILE* file) {
   // A write that failed earlier leaves the file short even when the close succeeds.
   const bool writeFailed = std::ferror(file) != 0;
   // The error is saved before fclose, which may change errno. EIO stands in when errno holds
   // nothing, so the log does not report success as the reason.
   int error = writeFailed ? (errno != 0 ? errno : EIO) : 0;
   // Buffered data is flushed here, so a full disk may show up only now. An error from fclose
   // replaces the earlier one in the log.
   if (std::fclose(file) != 0) {
      error = errno;
   } else if (!writeFailed) {
      return true;
   }
   DrmLog(kLogWarning, "Closing the dump failed for %1 with error %2. Deleting the file", fileName,
          std::string(std::strerror(error)));
   DeleteIfPresent(fileName);
   return false;
}

// Builds the first part of a dump; the returned name is what AppendInputMapVm, AppendResults and
// TrimDrmdumpDirectory take to extend the file and trim its directory. Failures are logged and
// reported as an empty name.
std::string WriteDrmdump(const DrmModule& module, int32_t kind, const DrmDomainConfig& domain,
                         const DrmDomainStats& statistics) {
   const DrmOptions& options = module.GetOptions();
   // Only zero turns dumping off. A negative value still writes files, and TrimDrmdumpDirectory
   // then leaves the directory untrimmed.
   if (options.GetIntOption(kOptDumpSpace) == 0) {
      return std::string();
   }
   // Two kinds have a switch of their own; the others depend on the dump space alone.
   if ((kind == kDrmDumpMapVm && !options.GetBoolOption(kOptDrmdumpMapVm)) ||
       (kind == kDrmDumpProposeResActions && !options.GetBoolOption(kOptDrmdumpResActions))) {
      return std::string();
   }
   try {
      const std::string name = options.GetDumpFileName(domain._time, DrmDumpKindName(kind));
      FILE* file = GetDrmDumpOpen()(name.c_str(), "wb");
      if (file == nullptr) {
         DrmLog(kLogError, "Exception in dump: %1",
                "cannot create " + name + ": " + std::strerror(errno));
         return std::string();
      }
      // Only a mapVm dump can be minimal: it passes the flag on to the domain's Dump and leaves
      // out the statistics altogether.
      const bool minimal = kind == kDrmDumpMapVm && options.GetBoolOption(kOptEnableMinimalDumping);
      std::fprintf(file, "VERSION\t%d\n", kDrmdumpVersion);
      std::fprintf(file, "%s\n", DrmDumpText(GetDrmModuleKey(module)));
      module.Dump(file);
      if (module._spi != nullptr) {
         module._spi->Dump(file);
      }
      domain.Dump(file, minimal);
      if (!minimal) {
         statistics.Dump(file);
      }
      // The name is handed out only after a clean close, so a caller never appends to a file that
      // was deleted as incomplete.
      if (!CloseDrmdump(name, file)) {
         return std::string();
      }
      DrmLog(kLogInfo, "Drmdump written: %1", name);
      return name;
   } catch (const DrmException& e) {
      DrmLog(kLogError, "Exception in dump: %1", std::string(e.what()));
      return std::string();
   }
}

namespace {

// Opens the file for appending, lets the callback write, and closes it. Because it closes through
// CloseDrmdump, a failed append deletes the whole file, including the parts written before. The
// text passed in needs a %1 for the reason.
template <typename Write>
bool Append(const std::string& fileName, const char* exceptionText, Write&& write) {
   try {
      FILE* file = GetDrmDumpOpen()(fileName.c_str(), "ab");
      if (file == nullptr) {
         DrmLog(kLogError, exceptionText, "cannot open " + fileName + ": " + std::strerror(errno));
         return false;
      }
      write(file);
      return CloseDrmdump(fileName, file);
   } catch (const DrmException& e) {
      DrmLog(kLogError, exceptionText, std::string(e.what()));
      return false;
   }
}

} // namespace

// The group count precedes the groups on the header line, so a reader knows how many records
// follow. With a level of 2 and 3 groups the line ends in 2 and 3.
bool AppendInputMapVm(const std::string& fileName,
                      const std::list<Pelion::Ref<DrmInitPlaceGroup>>& groups,
                      int32_t makeRoomLevel) {
   return Append(fileName, "Exception in DumpInputMapVm: %1", [&](FILE* file) {
      std::fprintf(file, "InputMapVm\t1\t%d\t", makeRoomLevel);
      std::fprintf(file, "%zu\n", groups.size());
      for (const auto& group : groups) {
         group->Dump(file);
      }
   });
}

bool AppendResults(const std::string& fileName, int32_t result,
                   const std::list<Pelion::Ref<DrmRecommendation>>& recommendations) {
   return Append(fileName, "Exception in DumpRecommendations: %1", [&](FILE* file) {
      // Numbering comes before the dump, so the records are written from recommendations that
      // already have their numbers.
      NumberRecommendations(recommendations);
      std::fprintf(file, "Results\t%d\t", result);
      std::fprintf(file, "%zu\n", recommendations.size());
      for (const auto& rec : recommendations) {
         rec->Dump(file);
      }
   });
}

// Works on the directory of the given dump and counts the files there with ".dump" in their names,
// whichever run wrote them. An empty name, as a failed WriteDrmdump returns, ends it at once.
void TrimDrmdumpDirectory(const DrmModule& module, const std::string& fileName) {
   const int32_t dumpSpace = module.GetOptions().GetIntOption(kOptDumpSpace);
   if (fileName.empty() || dumpSpace <= 0) {
      return;
   }
   const size_t slash = fileName.rfind('/');
   // Without a directory part, or with a file directly under the root, nothing is trimmed.
   if (slash == std::string::npos || slash == 0) {
      return;
   }
   try {
      // The product is formed in 64 bits, since 2048 MiB is already 2147483648 bytes, one more
      // than a 32-bit integer holds.
      const int64_t budget = int64_t{dumpSpace} * 1048576;
      Ref<File> directory;
      Pelion::System::GetSystemFactory()->CreateFile(fileName.substr(0, slash), directory);
      std::vector<Ref<File>> files;
      // The glob "*.dump*" as a whole-name regular expression.
      directory->Find({".*\\.dump.*"}, File::kFindCaseSensitive, ~uint64_t{0}, files);
      struct Entry {
         Ref<File> file;
         int64_t size;
         int64_t modified;
      };
      std::vector<Entry> entries;
      int64_t total = 0;
      for (const auto& file : files) {
         // A negative size counts as zero, so it cannot lower the total and hide an overrun.
         const int64_t size = std::max<int64_t>(file->GetSize(), 0);
         total += size;
         entries.push_back({file, size, file->GetModificationTime().ToMicroseconds()});
      }
      if (total <= budget) {
         return;
      }
      // Oldest first; files with equal times keep the order in which they were found.
      std::stable_sort(entries.begin(), entries.end(),
                       [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
      // Stopping before the last entry keeps the newest dump even when it alone exceeds the
      // budget. With a budget of 1048576 and sizes 600000, 500000 and 400000 from oldest to
      // newest, the total of 1500000 falls to 900000 after one deletion and the loop ends.
      for (size_t i = 0; i + 1 < entries.size() && total > budget; ++i) {
         // An entry named like a dump that is none (a directory, a link to one) stays, and
         // the older ones after it still go.
         try {
            // A file that could not be deleted still takes up space, so its size stays in the
            // total and the next one is tried.
            if (entries[i].file->Delete()) {
               total -= entries[i].size;
            }
         } catch (const std::exception& e) {
            DrmLog(kLogError, "Failed to delete dump %1: %2", entries[i].file->GetPath(),
                   std::string(e.what()));
         }
      }
   } catch (const std::exception& e) {
      // Diagnostics never fail the placement that wrote them.
      DrmLog(kLogError, "Exception in dump: %1", std::string(e.what()));
   } catch (...) {
      DrmLog(kLogError, "Exception in dump: %1", std::string("unknown"));
   }
}

} // namespace Lodar
