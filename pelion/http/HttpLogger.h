// The logger of the HTTP layer's own messages.
#pragma once

#include "pelion/main/Logger.h"

namespace Pelion::Http {

// "http", a child of the default logger, made on first use. Thread safe.
Service::Logger* GetHttpLogger();

} // namespace Pelion::Http
