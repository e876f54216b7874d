// The call stack of one thread at one moment, from the system factory's CreateBacktrace.
#pragma once

#include "pelion/core/Object.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// Immutable once captured; may be formatted from any thread. ToString gives the full form
// with symbol names over all frames.
class Backtrace : public virtual Object {
public:
   static constexpr int32_t kMaxFrames = 62;

   // Frame 0 is the innermost.
   struct Frames {
      int32_t frameCount = 0;
      uint32_t reserved = 0;
      void* addresses[kMaxFrames] = {};
   };

   virtual const Frames& GetFrames() const = 0;
   // symbolMode: 0 no names, 1 names, 2 names when the debug options ask for them. Styles
   // 1 and 2 give the compact encoded form, any other the readable block. `first` is
   // clamped to 0 and `count` to the frames available.
   virtual void Format(std::string& out, int32_t symbolMode, int32_t first, int32_t count,
                       int32_t style) const = 0;
};

} // namespace Pelion::System
