// Bases of the tests' adapter servers: no validators or result processors, calls accepted and
// results passed on unchanged; optionally a table of the registered objects by id.
#pragma once

#include "ostra/Activation.h"
#include "ostra/AdapterServer.h"
#include "ostra/ManagedObject.h"
#include "ostra/MoRef.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"

#include <map>
#include <mutex>
#include <string>

namespace Ostra::Testing {

class PassThroughAdapterServer : public Ostra::AdapterServer, public Pelion::ObjectImpl {
public:
   bool Validate(Ostra::Activation*) override { return true; }
   void ProcessResult(Ostra::Activation*, Ostra::Any* value,
                      Pelion::Ref<Ostra::Any>& out) override {
      out = value;
   }
   void AddValidator(Ostra::ActivationValidator*) override {}
   void AddResultProcessor(Ostra::ResultProcessor*) override {}
};

// Finds what was registered, by id; NotFoundException for anything else. Thread safe.
class ObjectTableAdapterServer : public PassThroughAdapterServer {
public:
   void FindObject(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) override {
      std::lock_guard<std::mutex> hold(tableLock);
      auto found = objects.find(reference->GetId());
      if (found == objects.end()) {
         throw Pelion::NotFoundException();
      }
      out = found->second;
   }
   void RegisterObject(Ostra::ManagedObject* object) override {
      std::lock_guard<std::mutex> hold(tableLock);
      objects[object->GetMoRef()->GetId()] = object;
   }
   void UnregisterObject(Ostra::ManagedObject* object) override {
      std::lock_guard<std::mutex> hold(tableLock);
      objects.erase(object->GetMoRef()->GetId());
   }

private:
   std::mutex tableLock;
   std::map<std::string, Pelion::Ref<Ostra::ManagedObject>> objects;
};

} // namespace Ostra::Testing
