// Ids of session-bound objects.
#include "ostra/property/SessionObjectId.h"

#include "pelion/core/Uuid.h"
#include "pelion/main/Session.h"

namespace Ostra {

std::string MakeSessionObjectId(const Pelion::Session* session) {
   return "session[" + session->GetId() + "]" + Pelion::GenerateUuid();
}

} // namespace Ostra
