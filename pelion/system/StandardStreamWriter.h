// The write loop shared by the writers on standard output and standard error.
#pragma once

#include <cstdint>

namespace Pelion::System {

// Writes every byte to descriptor; any failed call (EINTR included) throws SystemException.
// A length of 0 or less writes nothing.
void WriteToStandardStream(int descriptor, const void* data, int32_t length);

} // namespace Pelion::System
