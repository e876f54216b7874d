// What the debug browser asks of the agent besides its login hooks (KelService.h) and the
// privilege check (KelAccessChecker.h): finding objects by id.
#pragma once

#include "ostra/ManagedObject.h"
#include "pelion/core/Ref.h"

#include <string>

// The object registered under `id`; false and empty when none is.
bool KelMobResolveObject(const std::string& id, Pelion::Ref<Ostra::ManagedObject>& object);
