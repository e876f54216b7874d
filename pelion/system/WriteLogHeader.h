// The line that opens every log file.
#pragma once

namespace Pelion {
class Writer;
}

namespace Pelion::System {

// Writes, in one call, the local time and the product's identity:
// "<date>T<time><zone> - time the service was last started, Section for <product>,
// pid=<pid>, version=<version>, build=<build>, option=Release\n". Does nothing for null.
void WriteLogHeader(Writer* writer);

} // namespace Pelion::System
