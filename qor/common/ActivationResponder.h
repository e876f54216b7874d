// The response sink an incoming call is answered through once it has passed its validators.
#pragma once

#include "ostra/ActivationResponse.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Ostra {
class Activation;
}

namespace QorOstra {

// Wraps the sink the request handler gave the call, keeping when the call started, and passes
// the result or fault on to it unchanged; a traced call logs how long it took. Any thread; it
// holds no lock of its own.
class ActivationResponder : public virtual Ostra::ActivationResponse, public Pelion::ObjectImpl {
public:
   // Wraps `activation`'s current response; the activation itself is not kept.
   explicit ActivationResponder(const Ostra::Activation& activation);

   void SetResult(Ostra::Any* value) override;
   void SetFault(Ostra::MethodFault* fault) override;

   // Monotonic microseconds at construction.
   uint64_t GetStartTime() const { return startTime; }

private:
   void TraceAnswer() const;

   const Pelion::Ref<Ostra::ActivationResponse> wrapped;
   const std::string method;
   const uint64_t startTime;
};

} // namespace QorOstra
