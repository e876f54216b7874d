// The kelunpack command: prints one compressed local state file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Kelunpack {

// Runs the command on its arguments (args[0] is the program name as invoked) and returns the
// exit status. Everything, errors included, goes to out.
int Unpack(const std::vector<std::string>& args, std::ostream& out);

} // namespace Kelunpack
