// The order in which the configured plug-ins load.
#pragma once

#include "pelion/core/Config.h"

#include <string>
#include <vector>

namespace Pelion::Service {

class Logger;

// Replaces `order` with `names` and the plug-ins they require ("plugins/<name>/requires":
// names separated by commas or white space), each after the plug-ins it requires and each
// once. A cycle throws Exception "Cyclic plugin dependency detected."; a required name that
// is not in `names` throws NotFoundException; both are logged at error on `logger` first.
void OrderPlugins(const Config::View& root, const std::vector<std::string>& names, Logger* logger,
                  std::vector<std::string>& order);

} // namespace Pelion::Service
