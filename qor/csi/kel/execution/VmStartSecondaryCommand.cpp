// The start-secondary command: its text and its action.
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/execution/ExecutionCommand.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/StartSecondaryAction.h"

#include <sstream>

namespace Csi::Execution {

void VmStartSecondaryCommand::Write(std::string& out) const {
   std::ostringstream text;
   Csi::WriteString(id, text);
   text << "1 ";
   Csi::WriteString(primaryCfgPath, text);
   Csi::WriteString(targetHostId, text);
   text << targetKovdPort;
   out = text.str();
}

bool VmStartSecondaryCommand::ReadFromStream(std::istream& stream) {
   constexpr const char* kTag = "VmStartSecondaryCommand::ReadFromStream";
   if (!Csi::ReadString(stream, primaryCfgPath) ||
       stream.peek() == std::istream::traits_type::eof()) {
      LogAt(kLogError, "[%1] bad message content", kTag);
      return false;
   }
   if (!Csi::ReadString(stream, targetHostId)) {
      LogAt(kLogError, "[%1] bad message content", kTag);
      return false;
   }
   // A port that is not a number reads as 0, which GetActions refuses.
   stream >> targetKovdPort;
   if (stream.bad()) {
      LogAt(kLogError, "[%1] bad message content", kTag);
      return false;
   }
   return true;
}

void VmStartSecondaryCommand::GetActions(ActionList& actions) {
   if (!action) {
      if (targetKovdPort <= 0) {
         LogAt(kLogWarning, "[%1] Invalid port %2 in deserialized message, ignoring action",
               "[VmStartSecondaryCommand::GetActions]", targetKovdPort);
         return;
      }
      action = new StartSecondaryAction(primaryCfgPath, id, targetHostId, targetKovdPort);
   }
   actions.push_back(action);
}

void VmStartSecondaryCommand::SetFault(const Pelion::Ref<Ostra::MethodFault>& fault) {
   if (action) {
      action->SetFault(fault.Get());
   }
}

} // namespace Csi::Execution
