// Closing a TLS layer where the rest of its engine's work runs.
#pragma once

#include <cstdint>
#include <functional>

namespace Pelion::System {

// A TLS layer's engine is driven by the completions in its strand; a close on another thread
// would race with them. The close is therefore handed to the strand and waited for. When the
// strand has not got to it after kWaitUs and is running a completion of the caller's, which may
// be waiting for a lock that the closing caller holds, or when it has not got to it after
// kLongestWaitUs (every I/O thread waiting for such a lock), it is not waited for further: the
// close runs there once the strand is free, so the caller cannot deadlock with it. The layers
// below a closing layer are driven from that layer's strand, so their closes run in place.
class SerialisedClose {
public:
   static constexpr int64_t kWaitUs = 250000;
   static constexpr int64_t kLongestWaitUs = 5000000;

   // `close` runs once, in the task given to `post`; Run waits for it as above, asking
   // `inCompletion` whether the strand runs a completion of the caller's. True when the close
   // has run.
   static bool Run(const std::function<void(std::function<void()>)>& post,
                   const std::function<void()>& close, const std::function<bool()>& inCompletion);
   // True on a thread that is running such a close.
   static bool InClose();
};

} // namespace Pelion::System
