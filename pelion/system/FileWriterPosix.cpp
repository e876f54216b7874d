// File writes through write(2), with errno translated to the file I/O exceptions.
#include "pelion/system/FileWriterPosix.h"

#include "pelion/core/Exception.h"
#include "pelion/system/FileIOErrors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Pelion::System {

namespace {

constexpr mode_t kDefaultMode = 0644;

// The leading octal digits of text; anything after them is ignored.
mode_t ParseMode(const std::string& text) {
   size_t digits = 0;
   uint64_t mode = 0;
   while (digits < text.size() && text[digits] >= '0' && text[digits] <= '7') {
      mode = mode * 8 + static_cast<uint64_t>(text[digits] - '0');
      if (mode > INT32_MAX) break;
      ++digits;
   }
   if (digits == 0 || mode > INT32_MAX) {
      throw InvalidArgumentException("Failed to parse log file mode '" + text +
                                     "' (must contain only octal digits)");
   }
   return static_cast<mode_t>(mode);
}

} // namespace

FileWriterPosix::~FileWriterPosix() {
   Close();
}

void FileWriterPosix::Open(const std::string& path_, const std::string& modeText, bool append) {
   OpenWithFlags(path_, modeText, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
}

void FileWriterPosix::OpenNew(const std::string& path_, const std::string& modeText) {
   OpenWithFlags(path_, modeText, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
}

void FileWriterPosix::OpenWithFlags(const std::string& path_, const std::string& modeText,
                                    int flags) {
   mode_t mode = modeText.empty() ? kDefaultMode : ParseMode(modeText);
   path = path_;
   int fd;
   do {
      fd = open(path.c_str(), flags, mode);
   } while (fd < 0 && errno == EINTR);
   if (fd < 0) ThrowFileIOErrno(errno, path);
   descriptor = fd;
}

void FileWriterPosix::Write(const void* data, int32_t length) {
   const char* at = static_cast<const char*>(data);
   while (length > 0) {
      ssize_t written = write(descriptor, at, static_cast<size_t>(length));
      if (written < 0) {
         if (errno == EINTR) continue;
         ThrowFileIOErrno(errno, path);
      }
      at += written;
      length -= static_cast<int32_t>(written);
   }
}

void FileWriterPosix::Close() {
   if (descriptor != -1) {
      close(descriptor);
      descriptor = -1;
   }
}

void FileWriterPosix::Flush() {
   if (descriptor == -1) return;
   int result;
   do {
      result = fsync(descriptor);
   } while (result != 0 && errno == EINTR);
   if (result != 0 && errno != EINVAL && errno != EROFS) ThrowFileIOErrno(errno, path);
}

} // namespace Pelion::System
