// The byte input interface of the system: files, buffers, request bodies.
#pragma once

#include "pelion/core/Object.h"

#include <cstdint>

namespace Pelion {

// A source of bytes. Not thread safe unless an implementation says so.
class Reader : public virtual Object {
public:
   // Copies up to length bytes into buffer and returns how many; -1 when no byte is left.
   // A short count is not an error.
   virtual int32_t Read(void* buffer, int32_t length) = 0;
   // Ends the reader's use.
   virtual void Close() = 0;
};

} // namespace Pelion
