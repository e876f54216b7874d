// Writing a byte count wider than one Write call takes.
#pragma once

#include "pelion/core/Writer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Pelion {

// Writes size bytes in as few calls as the 32-bit length of Write allows.
inline void WriteBytes(Writer& out, const char* data, size_t size) {
   while (size > static_cast<size_t>(INT32_MAX)) {
      out.Write(data, INT32_MAX);
      data += INT32_MAX;
      size -= INT32_MAX;
   }
   if (size > 0) {
      out.Write(data, static_cast<int32_t>(size));
   }
}

inline void WriteBytes(Writer& out, const std::string& text) {
   WriteBytes(out, text.data(), text.size());
}

} // namespace Pelion
