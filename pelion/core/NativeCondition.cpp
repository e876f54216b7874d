// A POSIX condition variable whose timed waits run on the monotonic clock.
#include "pelion/core/NativeCondition.h"

#include "pelion/core/Exception.h"
#include "pelion/core/MonotonicDeadline.h"

#include <cerrno>
#include <ctime>

namespace Pelion::System {

namespace {

// Clears the owner word for the wait and puts it back however the wait ends.
class OwnerHandOver {
public:
   explicit OwnerHandOver(std::atomic<ThreadId>& owner)
       : owner(owner), saved(owner.exchange(0, std::memory_order_relaxed)) {}
   ~OwnerHandOver() { owner.store(saved, std::memory_order_relaxed); }

private:
   std::atomic<ThreadId>& owner;
   ThreadId saved;
};

} // namespace

NativeCondition::NativeCondition() {
   pthread_condattr_t attributes;
   int error = pthread_condattr_init(&attributes);
   if (error != 0) {
      throw SystemException(error);
   }
   // Deadlines are monotonic, so a step of the wall clock cannot stretch a wait.
   error = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
   if (error == 0) {
      error = pthread_cond_init(&condition, &attributes);
   }
   pthread_condattr_destroy(&attributes);
   if (error != 0) {
      throw SystemException(error);
   }
}

NativeCondition::~NativeCondition() {
   pthread_cond_destroy(&condition);
}

void NativeCondition::Wait(NativeMutex& mutex) {
   OwnerHandOver handOver(mutex.owner);
   int error = pthread_cond_wait(&condition, &mutex.mutex);
   if (error != 0) {
      throw SystemException(error);
   }
}

bool NativeCondition::WaitUntil(NativeMutex& mutex, uint64_t deadlineUs) {
   timespec deadline = ToMonotonicTimespec(deadlineUs);
   OwnerHandOver handOver(mutex.owner);
   int error = pthread_cond_timedwait(&condition, &mutex.mutex, &deadline);
   if (error == ETIMEDOUT) {
      return false;
   }
   if (error != 0) {
      throw SystemException(error);
   }
   return true;
}

void NativeCondition::Signal() {
   int error = pthread_cond_signal(&condition);
   if (error != 0) {
      throw SystemException(error);
   }
}

void NativeCondition::Broadcast() {
   int error = pthread_cond_broadcast(&condition);
   if (error != 0) {
      throw SystemException(error);
   }
}

} // namespace Pelion::System
