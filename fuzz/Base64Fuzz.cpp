// Fuzz driver: every base64 decoding entry point agrees on what it accepts and what it gives,
// and bytes encoded decode back.
#include "fuzz/FuzzSupport.h"
#include "lib/misc/base64.h"
#include "pelion/core/Base64.h"
#include "pelion/core/Exception.h"

#include <cstring>
#include <vector>

namespace {

// Pelion::Base64Decode's string form: the bytes, or false for refused text.
bool DecodeString(const std::string& text, std::string& out) {
   try {
      out = Pelion::Base64Decode(text);
      return true;
   } catch (const Pelion::Base64FormatException&) {
      return false;
   }
}

bool DecodeVector(const std::string& text, std::string& out) {
   std::vector<unsigned char> bytes;
   try {
      Pelion::Base64Decode(text, bytes);
   } catch (const Pelion::Base64FormatException&) {
      KelFuzz::Check(bytes.empty(), "a refused text leaves the vector empty");
      return false;
   }
   out.assign(bytes.begin(), bytes.end());
   return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   // Up to the first NUL, where every entry point stops.
   const std::string text(reinterpret_cast<const char*>(data),
                          strnlen(reinterpret_cast<const char*>(data), size));

   std::vector<uint8_t> buffer(text.size());
   size_t length = 0;
   const bool direct = Base64_DecodeBuffer(text.c_str(), static_cast<ptrdiff_t>(text.size()),
                                           buffer.data(), buffer.size(), &length);
   const std::string want(reinterpret_cast<const char*>(buffer.data()), direct ? length : 0);
   KelFuzz::Check(length <= Base64_DecodedLength(text.c_str(), text.size()),
                  "the decoded length is an upper bound");

   uint8_t* allocated = nullptr;
   size_t allocatedLength = 0;
   const bool alloc = Base64_DecodeAlloc(text.c_str(), &allocated, &allocatedLength);
   KelFuzz::Check(alloc == direct, "the allocating decoder accepts what the buffer one does");
   if (alloc) {
      KelFuzz::Check(std::string(reinterpret_cast<char*>(allocated), allocatedLength) == want,
                     "the allocating decoder gives the same bytes");
   }
   free(allocated);

   std::string fromString, fromVector;
   KelFuzz::Check(DecodeString(text, fromString) == direct, "the string form agrees");
   KelFuzz::Check(DecodeVector(text, fromVector) == direct, "the vector form agrees");
   if (direct) {
      KelFuzz::Check(fromString == want && fromVector == want, "both forms give the same bytes");
   }

   // The raw input as bytes: encoded, it decodes back.
   const std::string encoded = Pelion::Base64Encode(data, size);
   std::string decoded;
   KelFuzz::Check(size == 0 || (DecodeString(encoded, decoded) &&
                                decoded == std::string(reinterpret_cast<const char*>(data), size)),
                  "encoded bytes decode back");
   return 0;
}
