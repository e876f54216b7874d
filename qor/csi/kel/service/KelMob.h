// What the debug browser asks of the agent: logging in and out through the agent service,
// finding objects by id, and whether a session may skip the login.
#pragma once

#include "ostra/ManagedObject.h"
#include "pelion/http/Session.h"
#include "pelion/main/Ref.h"

#include <string>

// The agent service's login on the current activation's session; false, logged, when it
// throws or when the service object does not exist yet.
bool KelMobLogin(const std::string& user, const std::string& password);
// The agent service's logout; a failure is logged.
void KelMobLogout(Pelion::Session* session);
// The object registered under `id`; false and empty when none is.
bool KelMobResolveObject(const std::string& id, Pelion::Ref<Ostra::ManagedObject>& object);
// Always false, so every browser request logs in with Basic credentials; logs a session
// without authentication data.
bool KelMobHasAccess(Pelion::Session* session);
