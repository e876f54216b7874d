// The interface through which the runtime runs incoming calls and property reads, its
// validators and result processors, and the process-wide instance.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

namespace Ostra {

class Activation;
class Any;
class ManagedObject;
class MoRef;

// Runs on an activation before its call; a validator that refuses answers the call itself
// through the activation's response first.
class ActivationValidator : public virtual Pelion::Object {
public:
   virtual bool Validate(Activation* activation) = 0;
};

// What it leaves in `out` is the next processor's value.
class ResultProcessor : public virtual Pelion::Object {
public:
   virtual void ProcessResult(Activation* activation, Any* value, Pelion::Ref<Any>& out) = 0;
};

class AdapterServer : public virtual Pelion::Object {
public:
   // A task method called by its plain name: the response expects the method's own result.
   // Ostra::Fault::NotSupported where that is not offered.
   virtual void DispatchPlainTaskCall(Activation* activation) = 0;
   // Every other call; the result or fault goes to the activation's response, possibly after
   // this returns.
   virtual void Dispatch(Activation* activation) = 0;
   // The validators in the order added; the first false answer stops the run.
   virtual bool Validate(Activation* activation) = 0;
   // The result processors in the order added; with none `out` is `value`.
   virtual void ProcessResult(Activation* activation, Any* value, Pelion::Ref<Any>& out) = 0;
   virtual void AddValidator(ActivationValidator* validator) = 0;
   virtual void AddResultProcessor(ResultProcessor* processor) = 0;
   // NotFoundException "Object not found" for an unknown id or a type that does not match.
   virtual void FindObject(MoRef* reference, Pelion::Ref<ManagedObject>& out) = 0;
   virtual void RegisterObject(ManagedObject* object) = 0;
   virtual void UnregisterObject(ManagedObject* object) = 0;
};

// Installs the process-wide adapter server (a reference is kept; the old one is released).
void SetAdapterServer(AdapterServer* server);
// Without a reference added; null until one is installed.
AdapterServer* GetAdapterServer();

} // namespace Ostra
