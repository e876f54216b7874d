// The uncounted writer through which the formatter appends to a caller's string.
#include "pelion/core/StackStringWriter.h"

namespace Pelion {

void StackStringWriter::Write(const void* data, int32_t length) {
   if (length > 0) {
      text->append(static_cast<const char*>(data), static_cast<size_t>(length));
   }
}

void StackStringWriter::Close() {
   text->clear();
}

} // namespace Pelion
