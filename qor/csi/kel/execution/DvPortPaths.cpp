// Port state file paths.
#include "qor/csi/kel/execution/DvPortPaths.h"

namespace Csi::Execution {

// Checks the parts of a port's file path and joins them; the join itself tests nothing, so the
// check has to come first.
bool IsDvPortPathPart(const std::string& part) {
   return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos;
}

std::string DvPortFilePath(const std::string& base, const std::string& switchUuid,
                           const std::string& portKey) {
   // Base "/v", switch "s1" and port "7" give "/v/.dvsData/s1/7".
   return base + "/.dvsData/" + switchUuid + "/" + portKey;
}

} // namespace Csi::Execution
