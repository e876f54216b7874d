// The session pool.
#include "pelion/main/SessionPoolImpl.h"

namespace Pelion {

SessionPoolImpl::SessionPoolImpl() {
   Service::CreateLogger(Service::GetDefaultLogger(), "session pool", logger);
}

} // namespace Pelion
