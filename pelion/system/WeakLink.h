// A reference that does not keep its object alive.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

namespace Pelion {

// Shared by an object and everyone who keeps track of it; outlives the object. Thread safe.
class WeakLink : public virtual Object {
public:
   // A strong reference in `out` and true while the object lives; otherwise null and false.
   virtual bool Lock(Ref<Object>& out) const = 0;
   // True once the object's last reference was released. A false answer may be stale at once.
   virtual bool IsExpired() const = 0;
};

} // namespace Pelion
