// The launch path the process's command runners use.
#include "pelion/posix/SysCommandLauncher.h"

#include "lib/misc/hostType.h"
#include "pelion/posix/SysCommandForkLauncher.h"
#include "pelion/posix/SysCommandObluserLauncher.h"

namespace Pelion::System {

Ref<SysCommandLauncher> GetDefaultSysCommandLauncher() {
   // Chosen once: the host kind does not change, and the library is loaded only once.
   static SysCommandLauncher* const launcher = [] {
      SysCommandLauncher* chosen =
          HostType_OSIsHostKernel()
              ? static_cast<SysCommandLauncher*>(new SysCommandObluserLauncher())
              : new SysCommandForkLauncher();
      chosen->IncRef();
      return chosen;
   }();
   return launcher;
}

} // namespace Pelion::System
