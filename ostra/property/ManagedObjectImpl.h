// The runtime's standard server managed object: a property provider that takes its own calls
// and guards its state with a read-write lock whose release by a writer publishes changes.
#pragma once

#include "ostra/ManagedObject.h"
#include "ostra/property/PropertyProviderMixin.h"
#include "pelion/system/RWLockableNotifiedObjectImpl.h"

#include <string>

namespace Ostra {

class ManagedObjectImpl : public PropertyProviderMixin,
                          public InvokeMixin,
                          public Pelion::System::RWLockableNotifiedObjectImpl {
public:
   // Through the declaring type's generated dispatcher, with this object as the target.
   void Invoke(ManagedMethod* method, const Arguments& arguments,
               Pelion::Ref<Any>& result) override;

protected:
   // The lock is a fair, writer-preferring one with per-thread ownership (kind 3).
   explicit ManagedObjectImpl(std::string id);
   ~ManagedObjectImpl() override;
};

} // namespace Ostra
