// The calling thread's kernel thread id, cached per thread.
#include "lib/misc/util.h"

#include <sys/syscall.h>
#include <unistd.h>

pid_t Util_ThreadId(void) {
   static thread_local pid_t tid = 0;
   if (tid == 0) {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
   }
   return tid;
}
