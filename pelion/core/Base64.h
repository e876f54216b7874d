// Base64 text (standard alphabet, "=" padding, no line breaks) of bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Pelion {

// Empty when there are no bytes or the encoding fails.
std::string Base64Encode(const void* data, size_t length);
std::string Base64Encode(const std::vector<unsigned char>& bytes);

// Missing padding is accepted. Invalid text throws Base64FormatException; the vector form
// leaves out empty then.
std::string Base64Decode(const std::string& text);
void Base64Decode(const std::string& text, std::vector<unsigned char>& out);

} // namespace Pelion
