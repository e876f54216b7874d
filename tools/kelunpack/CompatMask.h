// Expansion of the base64 compatibility masks inside a state file's text.
#pragma once

#include <string>
#include <string_view>

namespace Kelunpack {

// Decodes base64 in independent groups of four characters; a short final group yields the
// whole bytes its characters carry.
std::string DecodeBase64Groups(std::string_view payload);

// The indices of the set bits, least significant bit of each byte first, joined by ",".
std::string SetBitIndices(std::string_view mask);

// Replaces the payload of every <compatMask> element with its list of set bit indices.
std::string ExpandCompatMasks(std::string_view text);

} // namespace Kelunpack
