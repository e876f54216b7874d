// File reads through read(2), with errno translated to the file I/O exceptions.
#include "pelion/system/FileReaderPosix.h"

#include "pelion/system/FileIOErrors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Pelion::System {

// Reads a file through one descriptor, where -1 means that none is held. Open drops an earlier
// descriptor before taking a new one, and Close, which also runs on destruction, can be repeated.
FileReaderPosix::~FileReaderPosix() {
   Close();
}

void FileReaderPosix::Open(const std::string& path_) {
   Close();
   path = path_;
   int fd;
   do {
      fd = open(path.c_str(), O_RDONLY);
   } while (fd < 0 && errno == EINTR);
   if (fd < 0) ThrowFileIOErrno(errno, path);
   descriptor = fd;
}

int32_t FileReaderPosix::Read(void* buffer, int32_t length) {
   // A negative length becomes 0, since the cast would turn it into a huge size.
   ssize_t count = read(descriptor, buffer, length > 0 ? static_cast<size_t>(length) : 0);
   if (count > 0) return static_cast<int32_t>(count);
   if (count == 0) return -1;
   if (errno == EINTR) return 0;
   ThrowFileIOErrno(errno, path);
}

void FileReaderPosix::Close() {
   if (descriptor != -1) {
      close(descriptor);
      descriptor = -1;
   }
}

} // namespace Pelion::System
