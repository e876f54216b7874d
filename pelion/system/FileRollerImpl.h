// The roller of numbered files in one directory, such as rolled log files.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/system/FileRoller.h"

#include <boost/regex.hpp>
#include <cstdint>
#include <list>
#include <string>
#include <utility>

namespace Pelion::System {

// The file with index N is directory/prefix + middle + N + suffix, and ".gz" follows once it
// is compressed. Indexes start at 1 and only grow; no file is ever renamed. Reaching the
// maximum count deletes the lowest indexes. The roller keeps no file open itself.
class FileRollerImpl : public virtual FileRoller, public LockableObjectImpl {
public:
   enum Flags : int32_t {
      kCompressOnRoll = 1,
      // A link at directory/prefix + suffix names the newest file.
      kKeepLink = 2,
      kAlwaysCleanUpSynchronously = 4,
   };

   // maxFiles is -1 (no limit) or at least 1. Scans the directory to continue its numbering.
   // InvalidArgumentException for a name part holding a regular-expression meta character, a
   // bad count or a directory that is not one.
   FileRollerImpl(const std::string& directory, const std::string& prefix,
                  const std::string& middle, const std::string& suffix,
                  const std::string& writerOptions, int32_t maxFiles, int32_t compressionLevel,
                  int32_t flags);

   void Roll(int32_t& descriptor) override;
   void Roll(Ref<Writer>& out) override;

   std::string FormatFileName(int32_t index) const;

private:
   // Throws InvalidArgumentException for a part holding a meta character; escapes each ".".
   static std::string EscapeNamePart(const std::string& part);
   // Group 1 is the index, group 2 the optional ".gz".
   static boost::regex BuildNamePattern(const std::string& prefix, const std::string& middle,
                                        const std::string& suffix);
   // With an unlimited count nothing is outside; else the window is the newest maxFiles
   // indexes up to current.
   bool IsOutsideWindow(int32_t index, int32_t current) const;
   void ScanExistingFiles();
   // The index of a numbered file's name; false for any other name.
   bool ReadIndex(const std::string& name, int32_t& index) const;
   int32_t NextIndex();
   void CleanUp();
   void CleanUpAsync();
   void CompressJob(int32_t index);

   // Every numbered file known to the asynchronous clean-up that it has not deleted yet.
   std::list<std::pair<std::string, int32_t>> recordedFiles;
   std::string directory;
   std::string prefix;
   std::string middle;
   std::string suffix;
   int32_t maxFiles;
   int32_t compressionLevel;
   int32_t flags;
   int32_t highestIndex = 0;
   int32_t pendingIndex = 0;
   std::string unnumberedName;
   boost::regex namePattern;
   std::string writerOptions;
};

} // namespace Pelion::System
