// The writer on standard output.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Writer.h"

namespace Pelion::System {

// Unbuffered; Close leaves standard output open. Write failures throw SystemException.
class ConsoleWriterPosix : public virtual Writer, public ObjectImpl {
public:
   void Write(const void* data, int32_t length) override;
   void Close() override {}
};

} // namespace Pelion::System
