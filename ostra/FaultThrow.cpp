// The core faults the SOAP layers raise, made and thrown in one step.
#include "ostra/FaultThrow.h"

#include "ostra/PropertyPath.h"
#include "ostra/nalva/Nalva.h"

namespace Ostra {

void ThrowInvalidRequest(const std::string& message) {
   Pelion::Ref<Fault::InvalidRequest> fault(new Fault::InvalidRequest());
   fault->SetMessage(message);
   throw Fault::InvalidRequest::Exception(fault.Get());
}

Pelion::Ref<MethodFault> CreateSystemError(const std::string& reason) {
   Pelion::Ref<Fault::SystemError> fault(new Fault::SystemError());
   fault->SetReason(reason);
   return Pelion::Ref<MethodFault>(fault.Get());
}

void ThrowInvalidArgument(const std::string& property) {
   Pelion::Ref<Fault::InvalidArgument> fault(new Fault::InvalidArgument());
   fault->SetInvalidProperty(PropertyPath(property));
   throw Fault::InvalidArgument::Exception(fault.Get());
}

void ThrowSystemError(const std::string& reason) {
   Pelion::Ref<Fault::SystemError> fault(new Fault::SystemError());
   fault->SetReason(reason);
   throw Fault::SystemError::Exception(fault.Get());
}

Pelion::Ref<MethodFault> CreateInternalError(const std::string& message) {
   Pelion::Ref<Fault::SystemError> fault(new Fault::SystemError());
   fault->SetReason("Internal error");
   fault->SetMessage(message);
   return Pelion::Ref<MethodFault>(fault.Get());
}

} // namespace Ostra
