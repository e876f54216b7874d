// An object that weak links can point at.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/system/WeakLink.h"

namespace Pelion {

class WeakLinkable {
public:
   // The object's one link (every call hands out the same one).
   virtual void GetWeakLink(Ref<WeakLink>& out) const = 0;
   virtual bool IsLinkedTo(const WeakLink* link) const = 0;

protected:
   ~WeakLinkable() = default;
};

} // namespace Pelion
