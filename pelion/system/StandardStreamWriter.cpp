// Unbuffered writes to the process's standard streams.
#include "pelion/system/StandardStreamWriter.h"

#include "pelion/core/SystemError.h"

#include <unistd.h>

namespace Pelion::System {

void WriteToStandardStream(int descriptor, const void* data, int32_t length) {
   const char* at = static_cast<const char*>(data);
   while (length > 0) {
      ssize_t written = write(descriptor, at, static_cast<size_t>(length));
      if (written < 0) ThrowErrnoException();
      at += written;
      length -= static_cast<int32_t>(written);
   }
}

} // namespace Pelion::System
