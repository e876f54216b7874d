// A writer that discards everything.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Writer.h"

#include <cstdint>

namespace Pelion {

// Accepts any write and close without effect; stateless, so any thread may use it.
class NullWriter : public virtual Writer, public ObjectImpl {
public:
   void Write(const void*, int32_t) override {}
   void Close() override {}
};

} // namespace Pelion
