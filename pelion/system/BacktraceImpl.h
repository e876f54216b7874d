// The system factory's backtrace: the return addresses of one thread's stack.
#pragma once

#include "pelion/core/Backtrace.h"
#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// Capture costs one backtrace call into the fixed frame record; all symbol work waits for
// Format.
class BacktraceImpl : public virtual Backtrace, public ObjectImpl {
public:
   // Captures the calling thread's stack; frame 0 lies in this constructor.
   BacktraceImpl();

   const Frames& GetFrames() const override { return frames; }
   // A symbol mode other than 0, 1 or 2 in the readable form is a programming error and
   // panics.
   void Format(std::string& out, int32_t symbolMode, int32_t first, int32_t count,
               int32_t style) const override;
   // The readable block with names over all frames.
   std::string ToString() const override;

private:
   Frames frames;
};

// Appends the text of one frame: "<module base name>[0x<offset, 8+ upper-case hex digits>]",
// or "(no module)" when no loaded module holds the address. With `resolve`, the mangled name
// in a backtrace_symbols text ("module(name+0x..) [..]", may be null) is appended demangled
// after ": "; an empty or unmangled name adds nothing.
void AppendBacktraceFrameText(std::string& out, const void* address, const char* symbolText,
                              bool resolve);

} // namespace Pelion::System
