// Small process-level calls of start-up and of the system layer: working directory, the
// console's destination, sleeping.
#include "pelion/core/ProcessUtil.h"

#include "pelion/core/SystemError.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace Pelion::System {

void ChangeDirectory(const std::string& path) {
   if (chdir(path.c_str()) != 0) {
      ThrowErrnoException();
   }
}

std::string GetCurrentDirectory() {
   char buffer[4096];
   if (getcwd(buffer, sizeof buffer) == nullptr) {
      ThrowErrnoException();
   }
   return buffer;
}

bool IsStdoutNullDevice() {
   struct stat nullDevice;
   struct stat out;
   if (stat("/dev/null", &nullDevice) != 0 || fstat(STDOUT_FILENO, &out) != 0) {
      return false;
   }
   // The inode alone could name a file of another file system.
   return static_cast<uint64_t>(nullDevice.st_ino) == static_cast<uint64_t>(out.st_ino) &&
          nullDevice.st_dev == out.st_dev;
}

void SleepMicroseconds(uint64_t microseconds) {
   timespec remaining;
   remaining.tv_sec = static_cast<time_t>(microseconds / 1000000);
   remaining.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
   // Any failure other than an interruption is a length the system refuses: give up.
   while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
   }
}

} // namespace Pelion::System
