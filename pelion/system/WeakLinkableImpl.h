// Makes a reference-counted class a possible target of weak links.
#pragma once

#include "lib/misc/atomic.h"
#include "pelion/core/Ref.h"
#include "pelion/system/WeakLinkImpl.h"
#include "pelion/system/WeakLinkable.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace Pelion {

// T is ObjectImpl or System::LockableObjectImpl. The object counts its references itself so
// that its link record can raise the count only while it is above 0; the last release
// clears the record before the object is destroyed, so a concurrent Lock either backs out
// or keeps the object alive.
template <typename T> class WeakLinkableImpl : public WeakLinkable, public T {
public:
   void IncRef() const override {
      int32_t before = references.fetch_add(1);
      AtomicEpilogue();
      if (before != 0) {
         return;
      }
      WeakLinkableImpl* self = const_cast<WeakLinkableImpl*>(this);
      try {
         self->OnFirstReference();
      } catch (...) {
         references.fetch_sub(1);
         AtomicEpilogue();
         link->Clear();
         delete self;
         throw;
      }
   }
   void DecRef() const override {
      int32_t before = references.fetch_sub(1);
      AtomicEpilogue();
      if (before != 1) {
         return;
      }
      link->Clear();
      WeakLinkableImpl* self = const_cast<WeakLinkableImpl*>(this);
      [&]() noexcept {
         self->OnLastReference();
         delete self;
      }();
   }
   int32_t GetRefCount() const override { return references.load(std::memory_order_relaxed); }

   void GetWeakLink(Ref<WeakLink>& out) const override { out = link; }
   bool IsLinkedTo(const WeakLink* other) const override { return other == link.Get(); }

protected:
   template <typename... A>
   explicit WeakLinkableImpl(A&&... args)
       : T(std::forward<A>(args)...), link(new WeakLinkImpl(this, &references)) {}
   WeakLinkableImpl(const WeakLinkableImpl&) = delete;
   WeakLinkableImpl& operator=(const WeakLinkableImpl&) = delete;
   ~WeakLinkableImpl() override = default;

private:
   mutable std::atomic<int32_t> references{0};
   Ref<WeakLinkImpl> link;
};

} // namespace Pelion
