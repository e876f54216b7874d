// The order check of the named locks: each thread's set of held named locks, kept in test and
// sanitizer builds only.
#include "qor/common/QorMutex.h"

#include "lib/log/panic.h"

// The build defines KEL_LOCK_ORDER_CHECK for every build type but Release and MinSizeRel, and
// for every sanitizer build (qor/common/CMakeLists.txt). The release build keeps no set: the
// three calls do nothing there.
#ifdef KEL_LOCK_ORDER_CHECK

#include <algorithm>

namespace {

// The order bounds the depth by the number of distinct levels, which is far below this.
constexpr int kMaxHeld = 32;

// Trivially destructible, so that a lock taken in a static destructor, after the thread's
// thread-local objects are gone, still finds its set. Only its own thread touches it.
struct HeldLocks {
   const QorLockBase* locks[kMaxHeld];
   int count;
};
thread_local HeldLocks held;

} // namespace

void QorLockBase::CheckOrderBeforeTaking() const {
   for (int i = held.count - 1; i >= 0; --i) {
      const QorLockBase* other = held.locks[i];
      if (other->GetLevel() <= level) {
         Panic("[QorLockBase] lock order: \"%s\" (level %d) taken while holding \"%s\" (level "
               "%d)\n",
               name.c_str(), int(level), other->GetName().c_str(), int(other->GetLevel()));
      }
   }
   if (held.count == kMaxHeld) {
      Panic("[QorLockBase] \"%s\" taken while holding %d named locks\n", name.c_str(), kMaxHeld);
   }
}

void QorLockBase::NoteTaken() const {
   held.locks[held.count++] = this;
}

void QorLockBase::NoteReleased() const {
   const QorLockBase** end = held.locks + held.count;
   const QorLockBase** found = std::find(held.locks, end, this);
   if (found != end) {
      std::copy(found + 1, end, found);
      --held.count;
   }
}

#else

void QorLockBase::CheckOrderBeforeTaking() const {}

void QorLockBase::NoteTaken() const {}

void QorLockBase::NoteReleased() const {}

#endif
