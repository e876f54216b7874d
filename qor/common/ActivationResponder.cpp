// The response sink of a validated incoming call.
#include "qor/common/ActivationResponder.h"

#include "ostra/Activation.h"
#include "ostra/ManagedObjectType.h"
#include "pelion/core/Clock.h"
#include "qor/common/QorOstra.h"

namespace QorOstra {

namespace {

// Times an incoming call and passes its answer on. The constructor takes the response, method name
// and start time from the activation and the clock; SetResult and SetFault report the elapsed time
// before forwarding, so it excludes the wrapped sink's work. A call without a method is reported
// under an empty name.
std::string MethodName(const Ostra::Activation& activation) {
   Ostra::ManagedMethod* method = activation.GetMethod();
   return method == nullptr ? std::string() : method->GetName();
}

} // namespace

ActivationResponder::ActivationResponder(const Ostra::Activation& activation)
    : wrapped(activation.GetResponse()), method(MethodName(activation)),
      startTime(Pelion::System::GetMonotonicTime()) {}

void ActivationResponder::SetResult(Ostra::Any* value) {
   TraceAnswer();
   wrapped->SetResult(value);
}

void ActivationResponder::SetFault(Ostra::MethodFault* fault) {
   TraceAnswer();
   wrapped->SetFault(fault);
}

void ActivationResponder::TraceAnswer() const {
   TraceInvokeEnd(method, Pelion::System::GetMonotonicTime() - startTime);
}

} // namespace QorOstra
