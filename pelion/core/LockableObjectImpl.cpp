// The base of objects that carry their own mutex.
#include "pelion/core/LockableObjectImpl.h"

#include "pelion/core/SystemFactory.h"

namespace Pelion::System {

LockableObjectImpl::LockableObjectImpl() {
   GetSystemFactory()->CreateMutex(mutex);
}

LockableObjectImpl::~LockableObjectImpl() = default;

} // namespace Pelion::System
