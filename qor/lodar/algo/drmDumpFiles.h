// Drmdump files: one per initial-placement run, kept within the directory's budget.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

#include "pelion/core/Ref.h"

namespace Lodar {

class DrmDomainConfig;
class DrmDomainStats;
class DrmInitPlaceGroup;
class DrmModule;
class DrmRecommendation;

// Kinds of dump; only "mapVm" is written in this system.
enum DrmDumpKind : int32_t {
   kDrmDumpProposeResActions = 0,
   kDrmDumpProposeNonResActions = 1,
   kDrmDumpMapVm = 2,
   kDrmDumpSioProposeActions = 3,
   kDrmDumpSioProposeEvacuations = 4,
   kDrmDumpSioMapVm = 5,
};

const char* DrmDumpKindName(int32_t kind);

// Writes the frame, module, context, snapshot and statistics; the file's name, or "" when
// dumping is off or the file could not be written completely (it is then deleted).
std::string WriteDrmdump(const DrmModule& module, int32_t kind, const DrmDomainConfig& domain,
                         const DrmDomainStats& statistics);
// Appends the run's input; false when the append could not be written (the file is then
// deleted).
bool AppendInputMapVm(const std::string& fileName,
                      const std::list<Pelion::Ref<DrmInitPlaceGroup>>& groups,
                      int32_t makeRoomLevel);
// Numbers the recommendations and appends them with the run's result; false as above.
bool AppendResults(const std::string& fileName, int32_t result,
                   const std::list<Pelion::Ref<DrmRecommendation>>& recommendations);
// Closes the stream; a failed close (or an earlier write error on it) deletes the file and
// gives false.
bool CloseDrmdump(const std::string& fileName, FILE* file);
// Deletes the oldest dumps, never the newest, until the directory is within DumpSpace MiB.
void TrimDrmdumpDirectory(const DrmModule& module, const std::string& fileName);

} // namespace Lodar
