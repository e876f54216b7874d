// The interface of every managed object, on servers and in clients alike.
#pragma once

#include "ostra/TypeRecords.h"
#include "pelion/core/Object.h"

namespace Ostra {

class ManagedMethod;
class ManagedObjectType;
class MoRef;

class ManagedObject : public virtual Pelion::Object {
public:
   virtual ManagedObjectType* GetType() const = 0;
   // The object's reference, without a reference added.
   virtual MoRef* GetMoRef() const = 0;
};

// A server object that takes its calls itself instead of through the generated dispatcher.
class InvokeMixin : public virtual ManagedObject {
public:
   virtual void Invoke(ManagedMethod* method, const Arguments& arguments,
                       Pelion::Ref<Any>& result) = 0;
};

} // namespace Ostra
