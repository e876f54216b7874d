// Runs the stand-in's calls: finds the target, refuses callers that have not logged in, and
// invokes the method with the request's activation current.
#pragma once

#include "ostra/AdapterServer.h"
#include "pelion/main/ObjectImpl.h"

#include <map>
#include <mutex>
#include <string>

namespace KovdStandin {

class StandinAdapterServer : public Ostra::AdapterServer, public Pelion::ObjectImpl {
public:
   void DispatchPlainTaskCall(Ostra::Activation* activation) override { Dispatch(activation); }
   // nalva.fault.ManagedObjectNotFound for an unknown target; nalva.fault.SecurityError before
   // login for every method but those that log in.
   void Dispatch(Ostra::Activation* activation) override;
   bool Validate(Ostra::Activation*) override { return true; }
   void ProcessResult(Ostra::Activation*, Ostra::Any* value,
                      Pelion::Ref<Ostra::Any>& out) override {
      out = value;
   }
   void AddValidator(Ostra::ActivationValidator*) override {}
   void AddResultProcessor(Ostra::ResultProcessor*) override {}
   void FindObject(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) override;
   void RegisterObject(Ostra::ManagedObject* object) override;
   void UnregisterObject(Ostra::ManagedObject* object) override;
   // Lets go of every object.
   void Clear();

private:
   std::mutex tableLock;
   std::map<std::string, Pelion::Ref<Ostra::ManagedObject>> objects;
};

} // namespace KovdStandin
