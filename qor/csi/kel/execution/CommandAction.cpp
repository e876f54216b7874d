// The action base.
#include "qor/csi/kel/execution/CommandAction.h"

#include "gen/tovan/fault/InvalidState.h"
#include "ostra/DataObjectType.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

namespace Csi::Execution {

CommandAction::CommandAction(int32_t placementType, const std::string& cfgPath,
                             const std::string& opId)
    : cfgPath(cfgPath), opId(opId), sharesCfgPath(cfgPath), placementType(placementType) {}

bool CommandAction::ResetForLocalRetry(const LocalRetrySettings&, int32_t&) {
   return false;
}

void CommandAction::Abort(int32_t reason) {
   abortReason = reason;
   fault = new Tovan::Fault::InvalidState();
}

void CommandAction::Reset() {
   fault = nullptr;
   abortReason = kAbortNone;
}

std::string GetPlacementTypeName(const CommandAction& action) {
   return action.placementType.IsSet()
              ? Csi::Placement::PlacementTypeName(action.placementType.GetValue())
              : "";
}

std::string FaultTypeName(const Ostra::MethodFault* fault) {
   return fault == nullptr ? std::string() : fault->GetDataType()->GetName();
}

std::string GetFaultTypeName(const CommandAction& action) {
   return FaultTypeName(action.fault.Get());
}

} // namespace Csi::Execution
