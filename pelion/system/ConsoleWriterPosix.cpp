// Writes to descriptor 1.
#include "pelion/system/ConsoleWriterPosix.h"

#include "pelion/system/StandardStreamWriter.h"

#include <unistd.h>

namespace Pelion::System {

void ConsoleWriterPosix::Write(const void* data, int32_t length) {
   WriteToStandardStream(STDOUT_FILENO, data, length);
}

} // namespace Pelion::System
