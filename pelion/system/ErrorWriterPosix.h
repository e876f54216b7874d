// The writer on standard error.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Writer.h"

namespace Pelion::System {

// Unbuffered; Close leaves standard error open. Write failures throw SystemException.
class ErrorWriterPosix : public virtual Writer, public ObjectImpl {
public:
   void Write(const void* data, int32_t length) override;
   void Close() override {}
};

} // namespace Pelion::System
