// The program's ioctl entry point, which every ioctl call of the program reaches (the stream
// library's link options make sure this file is linked).
#include "pelion/net/IoctlFallback.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>

namespace Pelion::System {

int IoctlWithFallback(IoctlFunction next, int descriptor, unsigned long request, void* argument) {
   int result = next(descriptor, request, argument);
   if (result != -1 || errno != ENOTTY || request != FIONBIO) {
      return result;
   }
   // Some descriptors of the host kernel refuse the request; the status flags do the same.
   int flags = fcntl(descriptor, F_GETFL);
   if (flags != -1) {
      if (*static_cast<int*>(argument) != 0) {
         flags |= O_NONBLOCK;
      } else {
         flags &= ~O_NONBLOCK;
      }
      result = fcntl(descriptor, F_SETFL, flags);
      if (result != -1) {
         return result;
      }
   }
   errno = ENOTTY;
   return -1;
}

} // namespace Pelion::System

namespace {

Pelion::System::IoctlFunction SystemIoctl() {
   static std::once_flag once;
   static Pelion::System::IoctlFunction next = nullptr;
   std::call_once(once, [] {
      next = reinterpret_cast<Pelion::System::IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
   });
   return next;
}

} // namespace

extern "C" int ioctl(int descriptor, unsigned long request, ...) noexcept {
   va_list arguments;
   va_start(arguments, request);
   void* argument = va_arg(arguments, void*);
   va_end(arguments);
   return Pelion::System::IoctlWithFallback(SystemIoctl(), descriptor, request, argument);
}
