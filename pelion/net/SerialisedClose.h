// Closing a TLS layer where the rest of its engine's work runs.
#pragma once

#include <cstdint>
#include <functional>

namespace Pelion::System {

// A TLS layer's engine is driven by the completions in its strand; a close on another thread
// would race with them. The close is therefore handed to the strand and waited for. A strand
// that does not get to it in time (every I/O thread busy, or a completion in the strand waiting
// for the stream lock that the closing caller holds) is overtaken: the close then runs on the
// calling thread, and the handed-over task does nothing. The layers below a closing layer are
// driven from that layer's strand, so their closes run in place.
class SerialisedClose {
public:
   static constexpr int64_t kWaitUs = 250000;

   // `close` runs exactly once, in a task given to `post` or on the calling thread, and has
   // run when Run returns.
   static void Run(const std::function<void(std::function<void()>)>& post,
                   const std::function<void()>& close);
   // True on a thread that is running such a close.
   static bool InClose();
};

} // namespace Pelion::System
