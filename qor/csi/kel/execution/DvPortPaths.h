// The state files of a VM's distributed-switch ports: "<base>/.dvsData/<switch>/<port>".
#pragma once

#include <string>

namespace Csi::Execution {

// A switch UUID or port key that names one file-name part: not empty, ".", ".." and without
// "/", so that inventory values cannot lead the load elsewhere.
bool IsDvPortPathPart(const std::string& part);
std::string DvPortFilePath(const std::string& base, const std::string& switchUuid,
                           const std::string& portKey);

} // namespace Csi::Execution
