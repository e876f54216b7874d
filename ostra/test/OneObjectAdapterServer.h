// An adapter server for the SOAP tests: it serves one object and runs each call on the
// dispatching thread.
#pragma once

#include "ostra/Activation.h"
#include "ostra/ActivationResponse.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObject.h"
#include "ostra/MoRef.h"
#include "ostra/test/PassThroughAdapterServer.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"

#include <string>

namespace Ostra::Testing {

// A task method called as a task answers with the reference "task-1" of type `Task`, looked
// up at the call: the server may be made before the types are.
template <typename Task> class OneObjectAdapterServer : public PassThroughAdapterServer {
public:
   explicit OneObjectAdapterServer(Ostra::ManagedObject* object) : object(object) {}

   void DispatchPlainTaskCall(Ostra::Activation* activation) override { Run(activation, false); }
   void Dispatch(Ostra::Activation* activation) override {
      Run(activation, activation->GetMethod()->IsTask());
   }
   void FindObject(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) override {
      if (reference->GetId() != object->GetMoRef()->GetId()) {
         throw Pelion::NotFoundException();
      }
      out = object;
   }
   void RegisterObject(Ostra::ManagedObject*) override {}
   void UnregisterObject(Ostra::ManagedObject*) override {}

protected:
   // Invokes the call on its target and answers it; the call's exceptions go to the caller.
   void Run(Ostra::Activation* activation, bool answerWithTask) {
      Pelion::Ref<Ostra::ManagedObject> target;
      FindObject(activation->GetTarget(), target);
      Pelion::Ref<Ostra::Any> result;
      activation->GetMethod()->Invoke(target.Get(), activation->GetArguments(), result);
      if (answerWithTask) {
         result = Ostra::MoRef::Create(
             Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Task>()), "task-1");
      }
      activation->GetResponse()->SetResult(result.Get());
   }

private:
   const Pelion::Ref<Ostra::ManagedObject> object;
};

} // namespace Ostra::Testing
