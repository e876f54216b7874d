// The action's operation.
#include "qor/csi/kel/execution/CommandActionLRO.h"

namespace Csi::Execution {

CommandActionLRO::CommandActionLRO(const Pelion::Ref<CommandAction>& action)
    : QorLRO("", false, "CommandActionLRO", action->opId, kInternalContext, TaskNone, false,
             nullptr, LongRunning),
      action(action) {}

void CommandActionLRO::Run() {
   action->StartAsync();
}

} // namespace Csi::Execution
