// What the SOAP parser's fuzz drivers share: the types started once, and feeding an input
// through a driver in chunks whose size the input chooses.
#pragma once

#include "fuzz/FuzzSupport.h"
#include "ostra/Registration.h"
#include "ostra/soapParse/ParseDocument.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace SoapFuzz {

inline void StartTypes() {
   static const bool started = (Ostra::InitTypes(), true);
   (void)started;
}

// The first byte picks the chunk size (1 to 256 bytes, 0 for whole chunks of 8172).
inline bool Feed(Ostra::SoapParse::ParseDocument& document, const uint8_t* data, size_t size,
                 std::string& error) {
   size_t chunk = 8172;
   if (size > 0) {
      chunk = data[0] == 0 ? 8172 : data[0];
      ++data;
      --size;
   }
   for (size_t at = 0; at < size; at += chunk) {
      const size_t n = std::min(chunk, size - at);
      std::memcpy(document.GetBuffer(), data + at, n);
      if (!document.ParseBuffer(static_cast<int32_t>(n), false, error)) {
         return false;
      }
   }
   return document.ParseBuffer(0, true, error);
}

} // namespace SoapFuzz
