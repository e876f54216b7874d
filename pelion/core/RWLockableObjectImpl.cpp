// The base of objects that carry their own read-write lock.
#include "pelion/core/RWLockableObjectImpl.h"

#include "pelion/core/SystemFactory.h"

namespace Pelion::System {

RWLockableObjectImpl::RWLockableObjectImpl(int32_t kind) {
   GetSystemFactory()->CreateRWLock(kind, lock);
}

RWLockableObjectImpl::~RWLockableObjectImpl() = default;

} // namespace Pelion::System
