// One VM's pending reservation request to the master; kept by its manager until the answer.
#pragma once

#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace Csi::Policies::VmOperations {

class VmOperationsManager::RequestVmReservationOperation : public Pelion::ObjectImpl {
public:
   using Completion =
       std::function<void(const std::string&, const Pelion::Ref<TerminateState>&, int32_t)>;

   RequestVmReservationOperation(const std::string& vmId, const Pelion::Ref<TerminateState>& state,
                                 Completion completion)
       : vmId(vmId), state(state), completion(std::move(completion)) {}

   // Posts the request; the answer comes as a message, much later or never.
   virtual void Start(const std::string& hostId);

   void Complete(int32_t code) { completion(vmId, state, code); }
   const TerminateState* GetState() const { return state.Get(); }

protected:
   ~RequestVmReservationOperation() override = default;

private:
   const std::string vmId;
   const Pelion::Ref<TerminateState> state;
   const Completion completion;
};

} // namespace Csi::Policies::VmOperations
