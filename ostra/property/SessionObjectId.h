// Ids of objects that belong to one client session.
#pragma once

#include <string>

namespace Pelion {
class Session;
}

namespace Ostra {

// "session[" + the session's id + "]" + a new random UUID. The session's key is the client's
// secret cookie and ids are logged, so the key's public twin names the session.
std::string MakeSessionObjectId(const Pelion::Session* session);

} // namespace Ostra
