// The standard server managed object.
#include "ostra/property/ManagedObjectImpl.h"

#include "ostra/ManagedObjectType.h"

namespace Ostra {

// Joins the property provider, which takes the id, with the lockable base, and runs a call
// directly on this object without taking the lock here.
ManagedObjectImpl::ManagedObjectImpl(std::string id)
    : PropertyProviderMixin(std::move(id)), RWLockableNotifiedObjectImpl(3) {}

ManagedObjectImpl::~ManagedObjectImpl() = default;

void ManagedObjectImpl::Invoke(ManagedMethod* method, const Arguments& arguments,
                               Pelion::Ref<Any>& result) {
   method->InvokeDirect(this, arguments, result);
}

} // namespace Ostra
