// VM questions that block a failover, and the VMs whose unregistration ends one.
#include "gen/tovan/ElementDescription.h"
#include "gen/tovan/vm/Message.h"
#include "gen/tovan/vm/QuestionInfo/Choice.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/ExecutionManagerImpl.h"
#include "qor/csi/kel/execution/PostHaEvent.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

#include <utility>

namespace Csi::Execution {
namespace {

// Decides what happens to the interrupts that the host agent raises for a VM: a question is
// answered if it is of a known kind, and a removal is noted for the failover that waits on that
// VM. ProcessExecutionInterrupt splits the two; HandleVmQuestion picks a choice by message id and
// DoAnswer sends it through the inventory. The removal side is a map under `interruptLock`, shared
// with the failover actions. An action must enter its VM there first, because the removal of a VM
// without an entry leaves no trace.
constexpr const char* kLockLostMsg = "msg.hbacommon.locklost";
constexpr const char* kPdlMsg = "msg.hbacommon.paniconpermanentdeviceloss";

// The choice key of the questions answered by key while an action of the VM runs.
const char* FixedChoiceKey(const std::string& msgId) {
   static const std::pair<const char*, const char*> kKeys[] = {
       {"msg.uuid.altered", "1"},
       {"msg.uuid.moved", "2"},
       {"msg.tpxaiomgr.retrycontabort.rudeunplug", "1"},
       {"msg.tpxaiomgr.retryabort.rudeunplug", "1"},
   };
   for (const auto& [id, key] : kKeys) {
      if (msgId == id) {
         return key;
      }
   }
   return nullptr;
}

} // namespace

void ExecutionManagerImpl::ProcessExecutionInterrupt(
    const Csi::Notifications::ExecutionInterrupt& interrupt) {
   // The cast gives null for a missing question as well as for another type, and the interrupt is
   // then looked at as a removal. An interrupt with both a question and the removed flag is
   // handled as a question only.
   if (auto* question = dynamic_cast<Tovan::Vm::QuestionInfo*>(interrupt.question.Get())) {
      HandleVmQuestion(interrupt.vmPath, question);
      return;
   }
   if (interrupt.removed == Csi::kFlagTrue) {
      LogAt(kLogVerbose, "[%1] Vm with kovdId %2 is unregistered",
            "ExecutionManagerImpl::ProcessExecutionInterrupt", interrupt.moId);
      QorLocker hold(*interruptLock);
      auto entry = monitoredVms.find(interrupt.moId);
      if (entry != monitoredVms.end()) {
         // The entry is marked and not erased; it stays until SetMonitorVmRegistration is called
         // with false.
         entry->second = false;
      }
   }
}

void ExecutionManagerImpl::HandleVmQuestion(const std::string& vm,
                                            Tovan::Vm::QuestionInfo* question) {
   constexpr const char* kTag = "ExecutionManagerImpl::HandleVmQuestion";
   if (question == nullptr || question->GetMessage() == nullptr) {
      return;
   }
   // Stays empty when the question carries no choice info, so the tests on its size below also
   // cover that case. The pointers belong to the question and are used only during this call.
   std::vector<Tovan::ElementDescription*> choices;
   if (question->GetChoice() != nullptr && question->GetChoice()->GetChoiceInfo() != nullptr) {
      const auto* info = question->GetChoice()->GetChoiceInfo();
      for (size_t i = 0; i < info->GetElements().size(); ++i) {
         choices.push_back(info->Get(i));
      }
   }
   const auto* messages = question->GetMessage();
   // Messages are tried in order. `continue` passes to the next one, while each answer returns at
   // once, so a question is answered at most once.
   for (size_t i = 0; i < messages->GetElements().size(); ++i) {
      const std::string& msgId = messages->Get(i)->GetId();
      if (msgId == kLockLostMsg) {
         if (choices.size() != 1) {
            continue;
         }
         LogAt(kLogInfo, "[%1] Answering question on vm %2: %3", kTag, vm, msgId);
         DoAnswer(vm, question->GetId(), choices[0]->GetKey());
         PostHaEvent(vm, "com.zembla.brl.HA.AnsweredVmLockLostQuestionEvent", "warning", nullptr,
                     nullptr);
         return;
      }
      if (msgId == kPdlMsg) {
         // Nothing to choose: the question stays for the user.
         if (choices.empty()) {
            LogAt(kLogWarning, "[%1] Question on VM %2 offers no choice: %3", kTag, vm, msgId);
            return;
         }
         DoAnswer(vm, question->GetId(), choices[0]->GetKey());
         LogAt(kLogVerbose, "[%1] Answered question on VM %2: %3 with choice %4", kTag, vm,
               question->GetId(), choices[0]->GetLabel());
         PostHaEvent(vm, "com.zembla.brl.HA.AnsweredVmTerminatePDLEvent", "warning", nullptr,
                     nullptr);
         return;
      }
      // The two kinds above are handled whether or not a failover runs. From here on a question is
      // touched only while this VM's failover action is running, so other questions stay open for
      // the user.
      if (!scheduler->IsActionRunning(Csi::Placement::kVmFailover, vm)) {
         continue;
      }
      LogAt(kLogVerbose, "[%1] Question while failing over vm %2, Label = %3", kTag, vm, msgId);
      if (choices.size() == 1) {
         DoAnswer(vm, question->GetId(), choices[0]->GetKey());
         LogAt(kLogVerbose, "[%1] Answered single choice question with choice %2", kTag,
               choices[0]->GetLabel());
         return;
      }
      const char* key = FixedChoiceKey(msgId);
      if (key == nullptr) {
         continue;
      }
      // The fixed key is sent only if the question offers it. For "msg.uuid.moved" with the
      // choices "1" and "2", the key is "2" and the second choice is sent; if no choice has that
      // key, the next message is tried.
      for (Tovan::ElementDescription* choice : choices) {
         if (choice->GetKey() == key) {
            DoAnswer(vm, question->GetId(), choice->GetKey());
            LogAt(kLogVerbose, "[%1] Answered question %2 with choice %3", kTag, msgId,
                  choice->GetLabel());
            return;
         }
      }
   }
}

bool ExecutionManagerImpl::DoAnswer(const std::string& vm, const std::string& questionId,
                                    const std::string& choiceKey) {
   Pelion::Ref<Csi::Inventory::Vm> record;
   // The record serves only to show that the VM is known; the answer itself goes by the VM's key.
   if (!inventory->GetVm(vm, record)) {
      LogAt(kLogError, "[%1] Cannot find vm %2 in inventory", "DoAnswer", vm);
      return false;
   }
   try {
      inventory->AnswerVm(vm, questionId, choiceKey);
      return true;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[%1] Error answering question: %2", "DoAnswer", e.what());
      return false;
   }
}

void ExecutionManagerImpl::SetMonitorVmRegistration(const std::string& kovdVmId, bool monitor) {
   QorLocker hold(*interruptLock);
   if (!monitor) {
      monitoredVms.erase(kovdVmId);
      return;
   }
   // emplace leaves an existing entry as it is, so a VM already marked as unregistered stays so
   // until it is erased and entered again.
   if (!monitoredVms.emplace(kovdVmId, true).second) {
      LogAt(kLogWarning, "[%1] Vm is already monitored kovdVmId = %2",
            "ExecutionManageImpl::SetMonitorVmRegistration", kovdVmId);
   }
}

bool ExecutionManagerImpl::IsVmRegistrationMonitored(const std::string& kovdVmId) {
   QorLocker hold(*interruptLock);
   auto entry = monitoredVms.find(kovdVmId);
   // False both for a VM that was not entered and for one seen to be unregistered.
   return entry != monitoredVms.end() && entry->second;
}

} // namespace Csi::Execution
