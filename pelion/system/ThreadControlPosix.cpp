// The POSIX implementation of ThreadControl.
#include "pelion/system/ThreadControlPosix.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/SystemError.h"
#include "pelion/core/ThreadLog.h"
#include "pelion/core/ThreadPosix.h"
#include "pelion/system/HandleChecker.h"
#include "pelion/system/ReaperMgr.h"
#include "pelion/system/ThreadPoolConfig.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>

namespace Pelion::System {

namespace {

// Owned by the new thread once it runs, by the creator until then.
struct StartRecord {
   Ref<ThreadPosix> thread;
   Functor<void> body;
   itimerval profilingTimer;
};

void* RunThread(void* argument) {
   std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(argument));
   setitimer(ITIMER_PROF, &record->profilingTimer, nullptr);
   record->thread->MakeCurrent();
   record->body();
   return nullptr;
}

class ThreadAttributes {
public:
   ThreadAttributes() {
      int error = pthread_attr_init(&attributes);
      if (error != 0) {
         throw SystemException(error);
      }
   }
   ThreadAttributes(const ThreadAttributes&) = delete;
   ThreadAttributes& operator=(const ThreadAttributes&) = delete;
   ~ThreadAttributes() { pthread_attr_destroy(&attributes); }

   pthread_attr_t* Get() { return &attributes; }

private:
   pthread_attr_t attributes;
};

} // namespace

void ThreadControlPosix::Init(Service::Config::View* config, Service::Logger*) {
   int32_t maxFds = -1;
   ReadSetting(config, "MaxFdsPerThread", maxFds);
   if (maxFds > 0) {
      // Only the limit is wanted: with no interval and no limits the checker never checks.
      Ref<HandleChecker> checker = new HandleChecker();
      checker->Configure(0, 0, 0, maxFds);
   }
}

void ThreadControlPosix::Shutdown() {
   ReaperMgr::Shutdown();
}

void ThreadControlPosix::CreateThread(const Functor<void>& body, int64_t stackSizeKiB,
                                      Ref<Thread>& out) {
   ThreadPosix::PrepareRegistration();
   auto record = std::make_unique<StartRecord>();
   record->thread = new ThreadPosix();
   record->body = body;
   getitimer(ITIMER_PROF, &record->profilingTimer);

   ThreadAttributes attributes;
   // The whole size: a stack of 4 GiB or more is not cut down to its low 32 bits.
   size_t stackBytes = static_cast<size_t>(static_cast<uint64_t>(stackSizeKiB) * 1024u);
   int error = pthread_attr_setstacksize(attributes.Get(), stackBytes);
   if (error != 0) {
      throw SystemException(error);
   }
   Ref<ThreadPosix> thread = record->thread;
   pthread_t handle;
   error = pthread_create(&handle, attributes.Get(), &RunThread, record.get());
   if (error != 0) {
      throw SystemException(error);
   }
   record.release();
   error = pthread_detach(handle);
   if (error != 0) {
      throw SystemException(error);
   }
   out = thread;
}

void ThreadControlPosix::SetThreadName(const std::string& name) {
   if (prctl(PR_SET_NAME, name.c_str(), 0, 0, 0) != 0) {
      int error = errno;
      LogThreadError(FormatString("prctl(PR_SET_NAME, '%1') failed; errno: %2(%3)", name, error,
                                  GetErrorText(error)));
   }
}

void ThreadControlPosix::CreateWakeupPipe(int32_t& readEnd, int32_t& writeEnd) {
   int ends[2];
   if (pipe(ends) != 0) {
      ThrowErrnoException();
   }
   for (int end : ends) {
      int flags = fcntl(end, F_GETFL);
      if (flags == -1 || fcntl(end, F_SETFL, flags | O_NONBLOCK) == -1) {
         int error = errno;
         close(ends[0]);
         close(ends[1]);
         throw SystemException(error);
      }
   }
   readEnd = ends[0];
   writeEnd = ends[1];
}

void ThreadControlPosix::SignalWakeup(int32_t writeEnd) {
   const char wakeup = 'a';
   for (;;) {
      if (write(writeEnd, &wakeup, 1) >= 0) {
         return;
      }
      if (errno == EAGAIN) {
         return;
      }
      if (errno != EINTR) {
         ThrowErrnoException();
      }
   }
}

void ThreadControlPosix::DrainWakeup(int32_t readEnd) {
   char buffer[256];
   for (;;) {
      ssize_t count = read(readEnd, buffer, sizeof buffer);
      if (count == static_cast<ssize_t>(sizeof buffer)) {
         continue;
      }
      if (count >= 0 || errno == EAGAIN) {
         return;
      }
      if (errno != EINTR) {
         ThrowErrnoException();
      }
   }
}

void ThreadControlPosix::Poll(const std::vector<std::pair<int32_t, int32_t>>& items,
                              std::vector<int32_t>& ready) {
   std::vector<pollfd> polled;
   polled.reserve(items.size());
   for (const auto& [descriptor, kind] : items) {
      polled.push_back({descriptor, static_cast<short>(kind == kPollWrite ? POLLOUT : POLLIN), 0});
   }
   int count;
   for (;;) {
      count = poll(polled.data(), polled.size(), -1);
      if (count >= 0) {
         break;
      }
      if (errno != EINTR) {
         int error = errno;
         LogThreadError(FormatString("DoPoll exception %1", GetErrorText(error)));
         throw SystemException(error);
      }
   }
   ready.clear();
   for (size_t i = 0; i < polled.size() && static_cast<int>(ready.size()) < count; ++i) {
      if (polled[i].revents != 0) {
         ready.push_back(static_cast<int32_t>(i));
      }
   }
}

} // namespace Pelion::System
