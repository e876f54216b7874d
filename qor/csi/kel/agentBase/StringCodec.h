// The length-prefixed string form of the agent's persisted and exchanged records.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace Csi {

// The length in decimal, one space, then the bytes.
void WriteString(const std::string& text, std::ostream& stream);
// Reads that form, at most 2048 bytes; the text is cut at its first NUL. False (logged) on a
// bad length or short content, `out` unchanged. A length of 0 consumes no separator.
bool ReadString(std::istream& stream, std::string& out);

} // namespace Csi
