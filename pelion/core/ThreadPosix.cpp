// The POSIX implementation of Thread.
#include "pelion/core/ThreadPosix.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Ref.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <poll.h>
#include <pthread.h>

namespace Pelion::System {

namespace {

// Fast access for the calling thread; the platform key below only exists for its
// destructor, which runs when the thread ends.
thread_local ThreadPosix* currentThread = nullptr;

} // namespace

pthread_key_t ThreadPosix::GetRegistrationKey() {
   static const pthread_key_t key = [] {
      pthread_key_t created;
      int error = pthread_key_create(&created, &EndOfThread);
      if (error != 0) {
         throw SystemException(error);
      }
      return created;
   }();
   return key;
}

void ThreadPosix::Sleep(int64_t microseconds) {
   if (microseconds <= 0) {
      return;
   }
   timespec remaining;
   remaining.tv_sec = static_cast<time_t>(microseconds / 1000000);
   remaining.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
   while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
   }
}

void ThreadPosix::WaitForRead(int32_t descriptor) {
   WaitForRead(descriptor, -1);
}

bool ThreadPosix::WaitForRead(int32_t descriptor, int64_t microseconds) {
   int timeoutMs = -1;
   if (microseconds >= 0) {
      int64_t ms = microseconds / 1000;
      timeoutMs = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
   }
   pollfd item = {descriptor, POLLIN, 0};
   for (;;) {
      int result = poll(&item, 1, timeoutMs);
      if (result >= 0) {
         return result == 1;
      }
      if (errno != EINTR) {
         throw SystemException(errno);
      }
   }
}

void ThreadPosix::PrepareRegistration() {
   GetRegistrationKey();
}

void ThreadPosix::MakeCurrent() {
   pthread_key_t key = GetRegistrationKey();
   IncRef();
   int error = pthread_setspecific(key, this);
   if (error != 0) {
      DecRef();
      throw SystemException(error);
   }
   currentThread = this;
}

void ThreadPosix::EndOfThread(void* value) {
   ThreadPosix* thread = static_cast<ThreadPosix*>(value);
   thread->slots.Clear();
   if (currentThread == thread) {
      currentThread = nullptr;
   }
   thread->DecRef();
}

Thread* GetCurrentThread() {
   if (currentThread == nullptr) {
      Ref<ThreadPosix> thread(new ThreadPosix());
      thread->MakeCurrent();
   }
   return currentThread;
}

bool AreThreadsUsable() {
   return true;
}

} // namespace Pelion::System
