// Reads from descriptor 0.
#include "pelion/system/ConsoleReaderPosix.h"

#include <unistd.h>

namespace Pelion::System {

ConsoleReaderPosix::ConsoleReaderPosix() : FileReaderPosix(STDIN_FILENO) {}

ConsoleReaderPosix::~ConsoleReaderPosix() {
   // The base destructor would close descriptor 0.
   Close();
}

void ConsoleReaderPosix::Close() {
   descriptor = -1;
}

} // namespace Pelion::System
