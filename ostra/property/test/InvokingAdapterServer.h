// An adapter server that runs each call on the dispatching thread, for the collector's tests
// and benchmark over SOAP.
#pragma once

#include "ostra/Activation.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/test/PassThroughAdapterServer.h"

namespace CollectorTest {

// Each call runs with its activation current and is answered unless its method answers
// later (the waits).
class InvokingAdapterServer : public Ostra::Testing::ObjectTableAdapterServer {
public:
   void DispatchPlainTaskCall(Ostra::Activation* activation) override { Dispatch(activation); }
   void Dispatch(Ostra::Activation* activation) override {
      Pelion::Ref<Ostra::ManagedObject> target;
      FindObject(activation->GetTarget(), target);
      Ostra::ActivationScope scope(activation, Ostra::GetCurrentActivation());
      Pelion::Ref<Ostra::Any> result;
      try {
         activation->GetMethod()->Invoke(target.Get(), activation->GetArguments(), result);
      } catch (const Ostra::MethodFault::Exception& e) {
         activation->GetResponse()->SetFault(e.GetFault());
         return;
      }
      if (!activation->IsAnsweredLater()) {
         activation->GetResponse()->SetResult(result.Get());
      }
   }
};

} // namespace CollectorTest
