// Emptying the TLS library's error queue of the calling thread.
#pragma once

namespace Pelion::Ssl {

// Drops every error queued on the calling thread, so that the next TLS call's error check
// sees only its own errors. Does nothing while the TLS library is not loaded; never throws.
void ClearErrorQueue() noexcept;

} // namespace Pelion::Ssl
