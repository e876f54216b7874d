// Fuzz driver: a Kessa protection record's text as read from the host agent. What parses,
// written back, parses to the same record.
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include <string>

using Record = Csi::Cluster::ClusterDatastore::KessaVmProtectionRec;

// Parses the input into a new record and, if that succeeds, sends it through ToString into a
// second one that must agree field by field. Comparing fields instead of text lets an input pass
// though ToString spells it differently.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   // The explicit length keeps NUL bytes in the text.
   const std::string text(reinterpret_cast<const char*>(data), size);
   Pelion::Ref<Record> record(new Record());
   if (!record->FromString(text)) {
      // Relies on the record being new: a parser that stored a non-empty domain or non-zero
      // version before refusing would abort here.
      KelFuzz::Check(record->faultDomainId.empty() && record->version == 0,
                     "a refused text leaves the record as it was");
      return 0;
   }
   // Starts empty, so a non-default value that ToString dropped shows up as a difference.
   Pelion::Ref<Record> again(new Record());
   KelFuzz::Check(again->FromString(record->ToString()), "written back parses");
   KelFuzz::Check(again->formatVersion == record->formatVersion &&
                      again->faultDomainId == record->faultDomainId &&
                      again->version == record->version &&
                      again->memReservation == record->memReservation &&
                      again->cpuReservation == record->cpuReservation &&
                      again->staticMemOverhead == record->staticMemOverhead &&
                      again->GlintCacheReservation == record->GlintCacheReservation,
                  "to the same record");
   return 0;
}
