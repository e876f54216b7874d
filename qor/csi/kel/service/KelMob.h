// What the debug browser asks of the agent besides its login hooks (KelService.h): finding
// objects by id, and whether a session may skip the login.
#pragma once

#include "ostra/ManagedObject.h"
#include "pelion/core/Ref.h"
#include "pelion/main/Session.h"

#include <string>

// The object registered under `id`; false and empty when none is.
bool KelMobResolveObject(const std::string& id, Pelion::Ref<Ostra::ManagedObject>& object);
// Always false, so every browser request logs in with Basic credentials; logs a session
// without authentication data.
bool KelMobHasAccess(Pelion::Session* session);
