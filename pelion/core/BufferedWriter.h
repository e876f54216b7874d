// A writer that gathers small writes before handing them to the next writer.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <cstdint>

namespace Pelion {

// Writes that fit are buffered; a write larger than the buffer goes straight through after
// the buffered bytes. Flush hands the buffered bytes on (without flushing the next writer);
// Close hands them on, then flushes and closes the next writer. Bytes still buffered when
// the last reference goes without a Close are dropped. Failures of the next writer
// propagate and leave the buffered bytes in place. Used by one thread at a time.
class BufferedWriter : public Writer {};

// Throws InvalidArgumentException for a negative size or a null next writer.
void NewBufferedWriter(int32_t size, const Ref<Writer>& next, Ref<BufferedWriter>& out);

} // namespace Pelion
