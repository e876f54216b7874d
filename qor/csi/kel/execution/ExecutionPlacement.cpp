// The execution's view of the placement manager.
#include "qor/csi/kel/execution/ExecutionPlacement.h"

#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/placement/PlacementManagerImpl.h"

namespace Csi::Execution {
namespace {

// Forwards the placement questions and reports of the execution code to the placement manager,
// unchanged, so that its callers need to know only the abstract interface.
class PlacementManagerView : public ExecutionPlacement, public Pelion::ObjectImpl {
public:
   explicit PlacementManagerView(Csi::Placement::PlacementManagerImpl* manager)
       : manager(manager) {}

   void GetVmRestartPriority(int32_t type, const std::string& vm, bool& enabled,
                             int32_t& priority) override {
      manager->GetVmRestartPriority(type, vm, enabled, priority);
   }
   void HandleFailedPlacement(int32_t type, const std::string& hostId, const FailedVms& failedVms,
                              const std::string& opId) override {
      manager->HandleFailedPlacement(type, hostId, failedVms, opId);
   }
   bool SetExecutionHost(const std::string& vm, const std::string& host) override {
      return manager->SetExecutionHost(vm, host);
   }

private:
   // A counted reference, so the manager lives at least as long as this view. It must not be null,
   // as each method calls through it without a test.
   const Pelion::Ref<Csi::Placement::PlacementManagerImpl> manager;
};

} // namespace

Pelion::Ref<ExecutionPlacement>
MakeExecutionPlacement(Csi::Placement::PlacementManagerImpl* manager) {
   return Pelion::Ref<ExecutionPlacement>(new PlacementManagerView(manager));
}

} // namespace Csi::Execution
