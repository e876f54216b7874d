// Writes to descriptor 2.
#include "pelion/system/ErrorWriterPosix.h"

#include "pelion/system/StandardStreamWriter.h"

#include <unistd.h>

namespace Pelion::System {

void ErrorWriterPosix::Write(const void* data, int32_t length) {
   WriteToStandardStream(STDERR_FILENO, data, length);
}

} // namespace Pelion::System
