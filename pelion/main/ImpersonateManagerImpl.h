// The process-wide impersonation manager, made at start-up when the application impersonates.
#pragma once

#include "pelion/core/ObjectImpl.h"

namespace Pelion::Impersonate {

class ImpersonateManagerImpl : public ObjectImpl {
public:
   // Makes the process's manager; AlreadyInitializedException when one exists.
   static void Create();
   // Takes the manager out of its slot and releases it; nothing when there is none.
   static void Release();
};

} // namespace Pelion::Impersonate
