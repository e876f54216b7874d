// Where a component's log files go unless configured otherwise.
#pragma once

#include <string>

namespace Pelion::Authorize {

// Once the application object is initialised, its configuration value "defaultLogPath";
// otherwise (or when that is empty) "/var/log/zembla/". Then `name`, with a "/" between
// when the directory does not end with one: "/var/log/zembla/kel" for "kel".
std::string GetDefaultLogDirectory(const std::string& name);

// The joining step alone.
std::string JoinLogDirectory(const std::string& directory, const std::string& name);

} // namespace Pelion::Authorize
