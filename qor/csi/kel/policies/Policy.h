// The base of every policy: enabled or disabled, with a hook for each change.
#pragma once

#include "pelion/core/Object.h"
#include "qor/csi/notifications/kelNotification/Changes.h"

#include <cstdint>

namespace Csi::Policies {

class Policy : public virtual Pelion::Object {
public:
   enum PolicyState : int32_t { ENABLED = 0, DISABLED = 1 };

   // Acts only from the other state, and changes it only when the hook answers true; false
   // when nothing was done.
   bool Enable();
   bool Disable();
   bool IsEnabled() const { return state == ENABLED; }

   // The request's writer gets the lines; its reason may shorten them.
   virtual void Dump(const Csi::Notifications::DumpStateChange& request, int32_t indent);

protected:
   ~Policy() override = default;
   virtual bool OnEnable() = 0;
   virtual bool OnDisable() = 0;

private:
   PolicyState state = DISABLED;
};

} // namespace Csi::Policies
