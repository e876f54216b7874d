// The root of every value of the object model.
#pragma once

#include "pelion/core/Object.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

namespace Ostra {

class Type;

// Maps a requested allocation in bytes to what it costs; see GetMemorySize.
using SizeFn = uint32_t (*)(uint32_t bytes);
// Property paths, in the order they were found.
using DiffList = std::deque<std::string>;
// The three lists of a difference, always handled together: paths only in the second value,
// paths only in the first, and paths that changed.
struct DiffResult {
   DiffList added;
   DiffList removed;
   DiffList changed;
};

// A counted value with its own atomic count (starting at 0; the last DecRef deletes). Values
// are not locked: one value must not be changed while another thread reads it.
class Any : public Pelion::Object {
public:
   void IncRef() const override;
   void DecRef() const override;
   // "[<class>:0x<address>]", or "<Unknown Type>"; never throws.
   std::string ToString() const override;
   int32_t GetRefCount() const override {
      return static_cast<int32_t>(count.load(std::memory_order_relaxed));
   }

   // Owned by the type map; never null once the types are initialised.
   virtual Type* GetType() const = 0;
   // Memory estimate, every allocation passed through sizeFn.
   virtual uint32_t GetSize(SizeFn sizeFn) const;
   // A new, independent copy with count 0 (immutable values answer themselves).
   virtual Any* Clone() const = 0;
   // Deep value equality; `other` is not null. `partial` lets unset optional fields of
   // `other` match anything.
   virtual bool IsEqual(const Any* other, bool partial) const = 0;
   // Appends the paths below `prefix` where `other` differs (to the changed list unless a
   // keyed array element was added or removed).
   virtual void DiffProperties(const Any* other, const std::string& prefix,
                               DiffResult& out) const = 0;

protected:
   Any() = default;
   // A copy is a new value without references.
   Any(const Any&) : Pelion::Object() {}
   Any& operator=(const Any&) { return *this; }
   ~Any() override = default;

private:
   mutable std::atomic<uint32_t> count{0};
};

} // namespace Ostra
