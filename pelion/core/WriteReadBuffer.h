// A buffer that is written once and then read, possibly several times.
#pragma once

#include "pelion/core/Reader.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <cstddef>

namespace Pelion {

// Grows in 1024-byte chunks without moving what it holds. It starts writing; the first Read
// switches it to reading for good, after which Write throws InvalidStateException. Close and
// Flush do nothing. Used by one thread at a time.
class WriteReadBuffer : public Writer, public Reader {
public:
   // Bytes written in total.
   virtual size_t GetLength() const = 0;
   // Reads again from the start; throws InvalidStateException before the first Read.
   virtual void Rewind() = 0;
};

void NewWriteReadBuffer(Ref<WriteReadBuffer>& out);

} // namespace Pelion
