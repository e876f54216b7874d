// The failover command: its text and its actions.
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/execution/ExecutionCommand.h"
#include "qor/csi/kel/execution/ExecutionInventory.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/FailoverAction.h"

#include <sstream>

namespace Csi::Execution {

void VmFailoverCommand::Write(std::string& out) const {
   std::ostringstream text;
   Csi::WriteString(id, text);
   text << "0 " << vms.size() << ' ';
   for (const std::string& vm : vms) {
      Csi::WriteString(vm, text);
   }
   out = text.str();
}

bool VmFailoverCommand::ReadFromStream(std::istream& stream) {
   constexpr const char* kTag = "VmFailoverCommand::ReadFromStream";
   int32_t count = -1;
   stream >> count;
   if (!stream || count < 0) {
      LogAt(kLogError, "%1 Invalid input stream: numVms(%2)", kTag, count);
      return false;
   }
   // Grown one read at a time: the count is the peer's.
   for (int32_t i = 0; i < count; ++i) {
      std::string vm;
      if (!Csi::ReadString(stream, vm)) {
         LogAt(kLogError, "[%1] bad message content", kTag);
         return false;
      }
      vms.push_back(vm);
   }
   return true;
}

void VmFailoverCommand::GetActions(ActionList& out) {
   constexpr const char* kTag = "VmFailoverCommand::GetActions";
   if (actions.empty()) {
      double perVcpu = 0;
      double perMb = 0;
      bool abortAll = false;
      try {
         Pelion::Ref<ExecutionInventory> inventory = GetExecutionInventory();
         if (!inventory) {
            throw Pelion::NotInitializedException("no inventory");
         }
         inventory->CalculateSharesPerRsc(perVcpu, perMb);
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "[%1] Cannot get sharePerRsc [%2], will abort all actions", kTag,
               e.what());
         abortAll = true;
      }
      for (size_t i = 0; i < vms.size(); ++i) {
         Pelion::Ref<CommandAction> action(
             new FailoverAction(vms[i], id + "-" + std::to_string(i), perVcpu, perMb));
         if (abortAll) {
            action->Abort(kAbortNoShares);
         }
         actions.push_back(action);
      }
   }
   out = actions;
}

void VmFailoverCommand::SetFault(const Pelion::Ref<Ostra::MethodFault>& fault) {
   for (const Pelion::Ref<CommandAction>& action : actions) {
      action->SetFault(fault.Get());
   }
}

} // namespace Csi::Execution
