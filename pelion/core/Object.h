// Root interface of every reference-counted object.
#pragma once

#include <cstdint>
#include <string>

namespace Pelion {

// Interfaces derive from Object as a virtual base, so an object that implements several of
// them still has exactly one count. Counting is const so that Ref<const T> works; the count
// is the object's bookkeeping, not its value.
class Object {
public:
   // Adds one reference. Thread safe.
   virtual void IncRef() const = 0;
   // Drops one reference; the last one destroys the object. Thread safe; never throws.
   virtual void DecRef() const = 0;
   // A short description for logs; never throws.
   virtual std::string ToString() const = 0;
   // The current count, for diagnostics only.
   virtual int32_t GetRefCount() const = 0;

protected:
   virtual ~Object() = default;
};

} // namespace Pelion
