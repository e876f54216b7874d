// A roller of numbered files in one directory.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstdint>

namespace Pelion {
class Writer;
}

namespace Pelion::System {

// Each roll opens the file with the next number (the highest present + 1, so the numbering
// continues across restarts; a file never changes its name), removes the files that fall out
// of the kept range, and only then records the new number as the highest. An open that fails
// propagates and leaves the roller and the directory as they were. Thread safe.
class FileRoller : public virtual Object {
public:
   // Opens the next file write-only, created or truncated with mode 0600; the caller owns the
   // descriptor.
   virtual void Roll(int32_t& descriptor) = 0;
   // Opens the next file through the system factory's file writer with the roller's mode.
   virtual void Roll(Ref<Writer>& out) = 0;
};

} // namespace Pelion::System
