// The base of objects that carry their own mutex.
#include "pelion/system/LockableObjectImpl.h"

#include "pelion/system/SystemFactory.h"

namespace Pelion::System {

LockableObjectImpl::LockableObjectImpl() {
   GetSystemFactory()->CreateMutex(mutex);
}

LockableObjectImpl::~LockableObjectImpl() = default;

} // namespace Pelion::System
