// The reader on standard input.
#pragma once

#include "pelion/system/FileReaderPosix.h"

namespace Pelion::System {

// Close only forgets the descriptor: standard input itself stays open.
class ConsoleReaderPosix : public FileReaderPosix {
public:
   ConsoleReaderPosix();
   ~ConsoleReaderPosix() override;

   void Close() override;
};

} // namespace Pelion::System
