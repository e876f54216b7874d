// The session pool the application makes at start-up.
#pragma once

#include "pelion/main/Logger.h"
#include "pelion/main/ObjectImpl.h"
#include "pelion/main/Ref.h"
#include "pelion/main/SessionPool.h"

namespace Pelion {

// Starts without sessions and logs under "session pool", a child of the default logger.
class SessionPoolImpl : public SessionPool, public ObjectImpl {
public:
   SessionPoolImpl();

   Service::Logger* GetLogger() const { return logger.Get(); }

private:
   Ref<Service::Logger> logger;
};

} // namespace Pelion
