// The base of objects that carry their own mutex and a condition on it.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/system/Condition.h"
#include "pelion/system/WaitableObject.h"

#include <cstdint>

namespace Pelion::System {

class WaitableObjectImpl : public virtual WaitableObject, public LockableObjectImpl {
public:
   void Wait() const override { condition->Wait(*this); }
   bool TimedWait(int64_t timeoutUs) const override {
      return condition->TimedWait(*this, timeoutUs);
   }
   void Signal() const override { condition->Signal(); }
   void Broadcast() const override { condition->Broadcast(); }

protected:
   // A failure of the factory propagates.
   WaitableObjectImpl();
   WaitableObjectImpl(const WaitableObjectImpl&) = delete;
   WaitableObjectImpl& operator=(const WaitableObjectImpl&) = delete;
   ~WaitableObjectImpl() override;

private:
   Ref<Condition> condition;
};

} // namespace Pelion::System
