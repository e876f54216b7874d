// The link record shared by a weak-linkable object and its weak holders.
#include "pelion/system/WeakLinkImpl.h"

#include "lib/misc/atomic.h"

namespace Pelion {

bool WeakLinkImpl::Lock(Ref<Object>& out) const {
   Object* taken = nullptr;
   {
      System::NativeMutexLocker locker(mutex);
      Object* object = target.load();
      // A temporary count keeps the object alive until the proper reference below is
      // taken; a count already at 0 means its last release is under way.
      if (object != nullptr) {
         int32_t before = count->fetch_add(1);
         AtomicEpilogue();
         if (before == 0) {
            count->fetch_sub(1);
            AtomicEpilogue();
         } else {
            taken = object;
         }
      }
   }
   if (taken == nullptr) {
      out.Reset();
      return false;
   }
   // Through IncRef so that the object's own hooks run.
   out = taken;
   count->fetch_sub(1);
   AtomicEpilogue();
   return true;
}

void WeakLinkImpl::Clear() {
   System::NativeMutexLocker locker(mutex);
   target.store(nullptr);
}

} // namespace Pelion
