// Base64 text of bytes, over the base library's codec.
#include "pelion/core/Base64.h"

#include "lib/misc/base64.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ScopeExitGuard.h"

#include <cstdlib>

namespace Pelion {

std::string Base64Encode(const void* data, size_t length) {
   if (length == 0) {
      return std::string();
   }
   char* text = nullptr;
   const bool ok = Base64_EncodeAlloc(static_cast<const uint8_t*>(data), length, &text);
   ScopeExitGuard freeText(&std::free, text);
   return ok ? std::string(text) : std::string();
}

std::string Base64Encode(const std::vector<unsigned char>& bytes) {
   return Base64Encode(bytes.data(), bytes.size());
}

std::string Base64Decode(const std::string& text) {
   uint8_t* bytes = nullptr;
   size_t length = 0;
   const bool ok = Base64_DecodeAlloc(text.c_str(), &bytes, &length);
   ScopeExitGuard freeBytes(&std::free, bytes);
   if (!ok) {
      throw Base64FormatException();
   }
   return std::string(reinterpret_cast<const char*>(bytes), length);
}

void Base64Decode(const std::string& text, std::vector<unsigned char>& out) {
   out.resize(Base64_DecodedLength(text.c_str(), text.size()));
   // Decoded even when nothing can come out, so invalid text throws as in the string form.
   size_t length = 0;
   if (!Base64_Decode(text.c_str(), out.data(), out.size(), &length)) {
      out.clear();
      throw Base64FormatException();
   }
   out.resize(length);
}

} // namespace Pelion
