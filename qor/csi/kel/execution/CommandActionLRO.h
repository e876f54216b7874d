// One action run as an internal long-running operation without a task.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/common/QorLro.h"
#include "qor/csi/kel/execution/CommandAction.h"

namespace Csi::Execution {

// "CommandActionLRO" under the action's opId; its body starts the action.
class CommandActionLRO : public QorLRO {
public:
   explicit CommandActionLRO(const Pelion::Ref<CommandAction>& action);

protected:
   ~CommandActionLRO() override = default;
   void Run() override;

private:
   const Pelion::Ref<CommandAction> action;
};

} // namespace Csi::Execution
