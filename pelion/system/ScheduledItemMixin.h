// The attached-object part shared by every ScheduledItem implementation.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/system/ScheduledItem.h"

namespace Pelion::System {

// Keeps one counted reference to the attached object. Set it before handing the item to
// other threads: the attachment itself is not locked.
class ScheduledItemMixin : public virtual ScheduledItem {
public:
   Object* GetUserData() override { return userData.Get(); }
   // The new reference is taken before the old one goes.
   void SetUserData(Object* data) override { userData = data; }

private:
   Ref<Object> userData;
};

} // namespace Pelion::System
