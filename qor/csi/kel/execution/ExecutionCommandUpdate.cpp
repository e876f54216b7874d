// The update's text.
#include "qor/csi/kel/execution/ExecutionCommandUpdate.h"

#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"

#include <sstream>

namespace Csi::Execution {

// Carries one batch of placement results between a slave's memory and the text of its message to
// the master. Write and Deserialize must stay in step: type, opId, hostId, a count with that many
// completed VMs, then a count with that many pairs of VM and fault name. The constructor takes
// hostId before opId, the reverse of the text. Deserialize fills an object of its own and hands it
// over only after the last check.
ExecutionCommandUpdate::ExecutionCommandUpdate(int32_t placementType, const std::string& hostId,
                                               const std::string& opId)
    : placementType(placementType), hostId(hostId), opId(opId), completedVms(10), failedVms(10) {
   completedVms.max_load_factor(1.0);
   failedVms.max_load_factor(1.0);
}

void ExecutionCommandUpdate::Write(std::string& out) const {
   std::ostringstream text;
   text << placementType << ' ';
   Csi::WriteString(opId, text);
   Csi::WriteString(hostId, text);
   text << completedVms.size() << ' ';
   for (const std::string& vm : completedVms) {
      Csi::WriteString(vm, text);
   }
   text << failedVms.size() << ' ';
   for (const auto& [vm, faultName] : failedVms) {
      Csi::WriteString(vm, text);
      Csi::WriteString(faultName, text);
   }
   out = text.str();
}

bool ExecutionCommandUpdate::Deserialize(const std::string& text,
                                         Pelion::Ref<ExecutionCommandUpdate>& update) {
   constexpr const char* kTag = "ExecutionCommandUpdate::Deserialize";
   std::istringstream stream(text);
   int32_t type = 0;
   stream >> type;
   std::string opId;
   if (!Csi::ReadString(stream, opId)) {
      LogAt(kLogError, "[%1] OpID deserialization failed", kTag);
      return false;
   }
   std::string hostId;
   if (!Csi::ReadString(stream, hostId)) {
      LogAt(kLogError, "[%1] bad message content", kTag);
      return false;
   }
   Pelion::Ref<ExecutionCommandUpdate> made(new ExecutionCommandUpdate(type, hostId, opId));
   // Text that ends here leaves the -1, which is rejected. Text that is not a number gives 0 and a
   // failed stream, so the failed count below keeps its own -1 and is rejected instead.
   int32_t completed = -1;
   stream >> completed;
   if (completed < 0) {
      LogAt(kLogError, "[%1] Invalid value for completedVms: %2", kTag, completed);
      return false;
   }
   // The counts are the peer's: nothing is sized by them.
   for (int32_t i = 0; i < completed; ++i) {
      std::string vm;
      if (!Csi::ReadString(stream, vm)) {
         LogAt(kLogError, "[%1] bad message content", kTag);
         return false;
      }
      made->completedVms.insert(vm);
   }
   int32_t failed = -1;
   stream >> failed;
   if (failed < 0) {
      LogAt(kLogError, "[%1] Invalid value for failedVms: %2", kTag, failed);
      return false;
   }
   for (int32_t i = 0; i < failed; ++i) {
      std::string vm;
      std::string faultName;
      if (!Csi::ReadString(stream, vm) || !Csi::ReadString(stream, faultName)) {
         LogAt(kLogError, "[%1] bad message content", kTag);
         return false;
      }
      LogAt(kLogWarning, "[%1] vm %2 failed to failover on %3. FaultType: %4", kTag, vm, hostId,
            faultName);
      // A VM named twice keeps its last fault name.
      made->failedVms[vm] = faultName;
   }
   // A failed count that is not a number reads as 0 and skips the loop above, so this check is
   // what turns it down.
   if (stream.fail()) {
      LogAt(kLogError, "[%1] Bad message content from %2: %3", kTag, hostId, text);
      return false;
   }
   update = made;
   return true;
}

} // namespace Csi::Execution
