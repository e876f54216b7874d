// An adapter server that runs each call on the dispatching thread, for the collector's tests
// and benchmark over SOAP.
#pragma once

#include "ostra/Activation.h"
#include "ostra/AdapterServer.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/property/CurrentActivation.h"
#include "pelion/main/Exception.h"
#include "pelion/main/ObjectImpl.h"

#include <map>
#include <mutex>
#include <string>

namespace CollectorTest {

// Each call runs with its activation current and is answered unless its method answers
// later (the waits).
class InvokingAdapterServer : public Ostra::AdapterServer, public Pelion::ObjectImpl {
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
   bool Validate(Ostra::Activation*) override { return true; }
   void ProcessResult(Ostra::Activation*, Ostra::Any* value,
                      Pelion::Ref<Ostra::Any>& out) override {
      out = value;
   }
   void AddValidator(Ostra::ActivationValidator*) override {}
   void AddResultProcessor(Ostra::ResultProcessor*) override {}
   void FindObject(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) override {
      std::lock_guard<std::mutex> hold(lock);
      auto found = objects.find(reference->GetId());
      if (found == objects.end()) {
         throw Pelion::NotFoundException();
      }
      out = found->second;
   }
   void RegisterObject(Ostra::ManagedObject* object) override {
      std::lock_guard<std::mutex> hold(lock);
      objects[object->GetMoRef()->GetId()] = object;
   }
   void UnregisterObject(Ostra::ManagedObject* object) override {
      std::lock_guard<std::mutex> hold(lock);
      objects.erase(object->GetMoRef()->GetId());
   }

private:
   std::mutex lock;
   std::map<std::string, Pelion::Ref<Ostra::ManagedObject>> objects;
};

} // namespace CollectorTest
