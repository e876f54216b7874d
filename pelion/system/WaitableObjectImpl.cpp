// The base of objects that carry their own mutex and a condition on it.
#include "pelion/system/WaitableObjectImpl.h"

#include "pelion/core/SystemFactory.h"

namespace Pelion::System {

WaitableObjectImpl::WaitableObjectImpl() {
   GetSystemFactory()->CreateCondition(condition);
}

WaitableObjectImpl::~WaitableObjectImpl() = default;

} // namespace Pelion::System
