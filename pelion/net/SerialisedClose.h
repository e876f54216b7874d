// Closing a TLS layer where the rest of its engine's work runs.
#pragma once

#include <cstdint>
#include <functional>

namespace Pelion::System {

// A TLS layer's engine is driven by the completions in its strand; a close on another thread
// would race with them. The close is therefore handed to the strand and waited for. A strand
// that does not get to it in time (every I/O thread busy, or a completion in the strand waiting
// for a lock that the closing caller holds) is not waited for further: the close runs there
// once the strand is free, so the caller cannot deadlock with it. The layers below a closing
// layer are driven from that layer's strand, so their closes run in place.
class SerialisedClose {
public:
   static constexpr int64_t kWaitUs = 250000;

   // `close` runs once, in the task given to `post`; Run waits for it up to kWaitUs.
   static void Run(const std::function<void(std::function<void()>)>& post,
                   const std::function<void()>& close);
   // True on a thread that is running such a close.
   static bool InClose();
};

} // namespace Pelion::System
