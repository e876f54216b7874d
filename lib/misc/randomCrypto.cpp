// Cryptographic random bytes from the kernel's random device.
#include "lib/misc/random.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "lib/log/err.h"
#include "lib/log/log.h"
#include "lib/misc/randomInt.h"

bool RandomBytesPosix(const char* device, size_t size, void* buffer) {
   int fd = open(device, O_RDONLY);
   if (fd == -1) {
      Log("%s: failed to open %s: %s\n", __func__, device, Err_Errno2String(errno));
      return false;
   }

   char* p = static_cast<char*>(buffer);
   size_t missing = size;
   while (missing > 0) {
      ssize_t n = read(fd, p, missing);
      if (n == 0) {
         close(fd);
         Log("%s: zero length read while reading from %s\n", __func__, device);
         return false;
      }
      if (n == -1) {
         if (errno == EINTR) {
            continue;
         }
         int error = errno;
         close(fd);
         Log("%s: %zu byte read failed while reading from %s: %s\n", __func__, missing, device,
             Err_Errno2String(error));
         return false;
      }
      p += n;
      missing -= static_cast<size_t>(n);
   }

   if (close(fd) == -1) {
      Log("%s: failed to close %s: %s\n", __func__, device, Err_Errno2String(errno));
   }
   return true;
}

bool Random_Crypto(size_t size, void* buffer) {
   return RandomBytesPosix("/dev/urandom", size, buffer);
}
