// The byte output interface of the system: log outputs, files, the console, buffers.
#pragma once

#include "pelion/core/Object.h"

#include <cstdint>

namespace Pelion {

// A sink for bytes. Not thread safe unless an implementation says so.
class Writer : public virtual Object {
public:
   // Writes all length bytes or throws.
   virtual void Write(const void* data, int32_t length) = 0;
   // Ends the writer's use; in-memory writers clear or reset themselves instead.
   virtual void Close() = 0;
   // Pushes buffered bytes on towards the sink. Only writers that buffer or sync override it.
   virtual void Flush() {}
};

} // namespace Pelion
