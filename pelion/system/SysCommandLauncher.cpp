// The launch path the process's command runners use.
#include "pelion/system/SysCommandLauncher.h"

#include "lib/misc/hostType.h"
#include "pelion/system/SysCommandForkLauncher.h"
#include "pelion/system/SysCommandObluserLauncher.h"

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
