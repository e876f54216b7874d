// Child creation with fork and execve.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/posix/SysCommandLauncher.h"

namespace Pelion::System {

// Between fork and exec the child makes only async-signal-safe calls; it reports its
// failures through a close-on-exec pipe, which the parent reads until the exec and logs.
// A failure that stops the exec ends the child with exit code 127.
class SysCommandForkLauncher : public SysCommandLauncher, public ObjectImpl {
public:
   int32_t Launch(const SysCommandLaunch& launch, std::string& error) override;
};

} // namespace Pelion::System
