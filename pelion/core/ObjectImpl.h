// The counted implementation base of every object.
#pragma once

#include "pelion/core/Object.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Pelion {

// Carries the one atomic count of an object. The count starts at 0: the first holder moves
// it to 1 and runs OnFirstReference; the holder that moves it from 1 to 0 runs
// OnLastReference and deletes the object. There is no resurrection. Objects must be
// heap-allocated with new once any holder takes them. Only the count is thread safe.
class ObjectImpl : public virtual Object {
public:
   void IncRef() const override;
   void DecRef() const override;
   // "[<type>:0x<address>]", or "<Unknown Type>"; never throws.
   std::string ToString() const override;
   // A plain read, for diagnostics.
   int32_t GetRefCount() const override { return count.load(std::memory_order_relaxed); }

protected:
   ObjectImpl() = default;
   // A copy is a new object: it starts without references.
   ObjectImpl(const ObjectImpl&) : Object() {}
   ObjectImpl& operator=(const ObjectImpl&) { return *this; }
   ~ObjectImpl() override = default;

   // Runs on the 0 -> 1 step. If it throws, the object is deleted and the exception reaches
   // the code that took the reference.
   virtual void OnFirstReference() {}
   // Runs on the 1 -> 0 step, before deletion. An exception here ends the process.
   virtual void OnLastReference() {}

private:
   mutable std::atomic<int32_t> count{0};
};

} // namespace Pelion
