// The command base: ids, the reader of command texts, and running on this host.
#include "qor/csi/kel/execution/ExecutionCommand.h"

#include "qor/common/WorkItem.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/HostExecutionManager.h"

#include <sstream>

namespace Csi::Execution {

// Builds command ids, turns a command text back into a command, and hands commands to the
// execution manager. A text is read strictly in order: the id, the type number, then the fields
// that the concrete class reads from the same stream. An id joins host id, counter and suffix with
// colons, so host "h1" and counter 7 begin "h1:7:".
std::string ExecutionCommand::MakeId(const std::string& masterHostId, uint32_t counter) {
   return masterHostId + ":" + std::to_string(counter) + ":" + Csi::NextOperationIdSuffix(32);
}

bool ExecutionCommand::Deserialize(const std::string& text,
                                   Pelion::Ref<ExecutionCommand>& command) {
   constexpr const char* kTag = "ExecutionCommand::Deserialize";
   std::istringstream stream(text);
   std::string id;
   if (!Csi::ReadString(stream, id)) {
      LogAt(kLogError, "[%1] bad message content", kTag);
      return false;
   }
   int32_t type = -1;
   if (!(stream >> type)) {
      LogAt(kLogError, "%1 Invalid input stream: type", kTag);
      return false;
   }
   Pelion::Ref<ExecutionCommand> made;
   // The type picks the class, and the id read before it goes to the constructor. Numbers other
   // than 0 and 1, negative ones included, are refused.
   if (type == 0) {
      made = new VmFailoverCommand(id);
   } else if (type == 1) {
      made = new VmStartSecondaryCommand(id);
   } else {
      LogAt(kLogError, "[%1] bad message type %2", kTag, type);
      return false;
   }
   if (!made->ReadFromStream(stream)) {
      return false;
   }
   // Assigned only after the whole read succeeded, so on each false return the caller's reference
   // is unchanged.
   command = made;
   return true;
}

void ExecutionCommand::Execute() {
   // The manager is given a counted reference rather than a raw pointer, so it can share ownership
   // of the command.
   GetExecutionManager()->ExecuteCommand(Pelion::Ref<ExecutionCommand>(this));
}

} // namespace Csi::Execution
