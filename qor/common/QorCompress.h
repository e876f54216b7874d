// The zlib calls behind the agent's compressed state files.
#pragma once

#include <cstdint>

namespace QorRuvo {

// zlib's compressBound, compress (default level) and uncompress, with their result codes;
// the destination length is the buffer's size on entry and the data's length on return.
// Callers keep the uncompressed length in front of the compressed data.
uint32_t CompressBound(uint32_t length);
int Compress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
             uint32_t sourceLength);
int Uncompress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
               uint32_t sourceLength);

} // namespace QorRuvo
