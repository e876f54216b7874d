// What a command runner should start: the record the system factory fills a runner from.
#pragma once

#include <string>
#include <vector>

namespace Pelion::System {

// Empty fields leave the runner's own setting alone.
struct SysCommandSpec {
   std::string command;
   std::vector<std::string> arguments;
   std::vector<std::string> environment; // NAME=value entries
   std::string workingDirectory;
};

} // namespace Pelion::System
