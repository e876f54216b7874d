// What the notification templates log through.
#pragma once

#include "pelion/core/Logger.h"

#include <string>
#include <typeinfo>

namespace Csi::Notifications {

// The "Notifications" child of the default logger, made on first use (Init uses it first) and
// kept for the life of the process. Thread safe.
Pelion::Service::Logger* GetLogger();
// The readable name of a type, for the log lines that name a change type or a listener.
std::string GetTypeName(const std::type_info& type);

} // namespace Csi::Notifications
