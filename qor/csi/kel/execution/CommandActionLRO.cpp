// The action's operation.
#include "qor/csi/kel/execution/CommandActionLRO.h"

namespace Csi::Execution {

// Passes the action's start through its RunStep, so that an exception thrown by StartAsync fails
// the action's run instead of leaving the operation's body.
CommandActionLRO::CommandActionLRO(const Pelion::Ref<CommandAction>& action)
    : QorLRO("", false, "CommandActionLRO", action->opId, kInternalContext, TaskNone, false,
             nullptr, LongRunning),
      action(action) {}

void CommandActionLRO::Run() {
   action->RunStep("CommandActionLRO::Run", [this] {
      action->StartAsync();
      return true;
   });
}

} // namespace Csi::Execution
