// The token of a browser session's method forms.
#pragma once

#include "pelion/main/Session.h"

#include <string>

namespace Ostra {

// The session's token for its method forms: 32 random hexadecimal digits, made on its first use
// and kept in the session until it ends. Never the session's key, which is the client's cookie:
// a page holding it would hand the session to whoever reads the page. Thread safe; the
// session's InvalidStateException once it has ended.
std::string GetDebugBrowseNonce(Pelion::Session* session);

} // namespace Ostra
