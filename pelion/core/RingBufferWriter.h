// A fixed-size writer that keeps the newest bytes, for the log text of early start-up.
#pragma once

#include "pelion/core/LockableObject.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <cstdint>

namespace Pelion {

// Writes wrap around a storage of fixed capacity that never grows; a marker of ten "*" and
// three NUL bytes follows the newest data. It locks nothing on its own: users hold its lock
// around writes and around reading its text.
class RingBufferWriter : public Writer, public virtual System::LockableObject {
public:
   // Moves the write position back to the start; the stored bytes stay.
   virtual void Reset() = 0;
   // Just behind the newest byte.
   virtual const char* GetEnd() const = 0;
   virtual const char* GetBuffer() const = 0;
};

// A ring whose ToString gives its readable text, oldest first. Write throws
// NotSupportedException, changing nothing, for more bytes than the capacity. A negative
// capacity throws InvalidArgumentException.
void NewRingStringWriter(int32_t capacity, Ref<RingBufferWriter>& out);

} // namespace Pelion
