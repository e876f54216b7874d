// One VM's pending reservation request to the master; kept by its manager until the answer.
#pragma once

#include "qor/csi/kel/agentBase/UnderWay.h"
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
       : vmId(vmId), state(state), completion(std::move(completion)),
         answer("reservation request for " + vmId) {}

   // Posts the request; the answer comes as a message, much later or never.
   virtual void Start(const std::string& hostId);
   // The answer is awaited anew (a request just posted) until the deadline, at which
   // `expired` runs.
   void Await(uint64_t deadlineUs, const Pelion::Functor<void>& expired) {
      answer.End();
      awaited = answer.Begin(deadlineUs, expired);
   }

   void Complete(int32_t code) {
      answer.End();
      completion(vmId, state, code);
   }
   const std::string& GetVmId() const { return vmId; }
   const Pelion::Ref<TerminateState>& GetTerminateState() const { return state; }
   const TerminateState* GetState() const { return state.Get(); }

protected:
   ~RequestVmReservationOperation() override = default;

private:
   const std::string vmId;
   const Pelion::Ref<TerminateState> state;
   const Completion completion;
   Csi::UnderWay answer;
   Csi::UnderWay::Hold awaited;
};

} // namespace Csi::Policies::VmOperations
