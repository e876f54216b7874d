// The lines of the policies' state-dump sections.
#pragma once

#include "pelion/core/Writer.h"

#include <cstdint>
#include <string>

namespace Csi::Policies {

// "<indent blanks><name> = <value>".
void WriteDumpLine(Pelion::Writer& writer, int32_t indent, const std::string& name,
                   const std::string& value);
// An object's address in hexadecimal, or "NULL".
std::string DumpAddress(const void* object);

} // namespace Csi::Policies
