// The response sink of the validations that property reads run for their caller.
#pragma once

#include "ostra/ActivationResponse.h"
#include "ostra/MethodFault.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

namespace Ostra {

// Keeps the fault a refusing validator delivers; a validation never delivers a result.
class FetchResponder : public virtual ActivationResponse, public Pelion::ObjectImpl {
public:
   // Stops the process.
   void SetResult(Any* value) override;
   void SetFault(MethodFault* fault) override { this->fault = fault; }

   MethodFault* GetFault() const { return fault.Get(); }
   void ClearFault() { fault = nullptr; }

private:
   Pelion::Ref<MethodFault> fault;
};

} // namespace Ostra
