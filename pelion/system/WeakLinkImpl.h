// The link record shared by a weak-linkable object and its weak holders.
#pragma once

#include "pelion/core/NativeMutex.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/WeakLink.h"

#include <atomic>
#include <cstdint>

namespace Pelion {

// Points at the object until its last release clears the record (WeakLinkableImpl).
class WeakLinkImpl : public WeakLink, public ObjectImpl {
public:
   // `count` is the target's reference count, raised here without the target's hooks.
   WeakLinkImpl(Object* target, std::atomic<int32_t>* count) : target(target), count(count) {}

   bool Lock(Ref<Object>& out) const override;
   bool IsExpired() const override { return target.load() == nullptr; }

   // Called by the target once its count reached 0; Lock answers false from then on.
   void Clear();

private:
   std::atomic<Object*> target;
   std::atomic<int32_t>* count;
   // Serialises Lock's look at the count with Clear.
   mutable System::NativeMutex mutex;
};

} // namespace Pelion
