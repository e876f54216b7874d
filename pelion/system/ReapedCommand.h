// What the child reaper needs of a command runner.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Object.h"

#include <cstdint>

namespace Pelion::System {

// A runner with one started child. The reaper calls these on its own work item, never
// under its lock, so they may call back into the reaper.
class ReapedCommand : public virtual Object {
public:
   // The started child's process id (also its process-group id); -1 when none.
   virtual int32_t GetPid() = 0;
   // The raw status the wait system call returned for the child. Returns true.
   virtual bool SetExitStatus(int32_t status) = 0;
   // The child's status can never be known (it was not ours to wait for, or its pid was
   // registered again); `failure` says why.
   virtual void SetExitFailure(const Exception& failure) = 0;
};

} // namespace Pelion::System
