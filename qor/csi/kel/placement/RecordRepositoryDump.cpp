// The record repository's section of the state dump.
#include "qor/csi/kel/placement/RecordRepository.h"

#include "pelion/core/Formatter.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

namespace Csi::Placement {

// Writes the whole repository as text: each VM with its attempts in the order they were made, then
// each request with its VM keys. The maps are unordered, so the order of VMs and requests can
// differ between dumps.
void RecordRepository::Dump(Pelion::Writer& writer) const {
   using Pelion::Format;
   Format(writer, "%1", "\n Record Repository \n");
   Format(writer, "%1", "\n Vms\n");
   for (const auto& [vm, record] : vms) {
      Format(writer, "\t VmId = %1 \n", vm);
      Format(writer, "\t\t Type = %1, Status = %2, numAtt = %3\n", PlacementTypeName(record->type),
             PlacementStatusName(record->status), record->executions.size());
      for (const Pelion::Ref<ExecutionRecord>& attempt : record->executions) {
         // Times are printed as raw monotonic microseconds, useful for comparing with each other
         // but not as dates. A finish of 0 marks the attempt still in progress, and its fault
         // shows as N/A because none has been stored yet.
         Format(writer, "\t\t Finish = %1, pHost = %2, 3Host = %3, Fault = %4\n",
                attempt->finishTime, attempt->placementHost, attempt->executionHost,
                attempt->fault.empty() ? std::string("N/A") : attempt->fault);
      }
   }
   Format(writer, "%1", "\n Requests\n");
   for (const auto& [id, request] : requests) {
      Format(writer, "\t\t Id = %1, IssueTime = %2, Vms = %3\n", id, request->issueTime,
             request->vms.size());
      for (const std::string& vm : request->vms) {
         Format(writer, "\t\t\t VmId = %1\n", vm);
      }
   }
}

} // namespace Csi::Placement
