// Sets the process's limit of open descriptors.
#pragma once

#include "pelion/system/ResourceChecker.h"

#include <cstdint>

namespace Pelion::System {

// Used only to set the limit: its current value is always 0, so its checks never fire.
class HandleChecker : public ResourceChecker {
public:
   HandleChecker();

   // The open-descriptor limit (RLIMIT_NOFILE).
   void SetSystemLimit(int32_t limit) override;
   int32_t GetCurrentValue() override;
};

} // namespace Pelion::System
