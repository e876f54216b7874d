// The logger of the HTTP layer's own messages.
#pragma once

#include "pelion/core/Logger.h"

namespace Pelion::Http {

// "http", a child of the default logger, made on first use. Thread safe.
Service::Logger* GetHttpLogger();

} // namespace Pelion::Http
