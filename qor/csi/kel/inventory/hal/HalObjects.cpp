// The creation of the Hal objects, in the order the inventory relies on.
#include "qor/csi/kel/inventory/hal/HalObjects.h"

#include "qor/csi/kel/inventory/hal/HalCnx.h"
#include "qor/csi/kel/inventory/hal/HalDatastoreSystem.h"
#include "qor/csi/kel/inventory/hal/HalHost.h"
#include "qor/csi/kel/inventory/hal/HalProxyAccess.h"
#include "qor/csi/kel/inventory/hal/HalVmMetadataManager.h"

using Pelion::Ref;

HalObjectSwap::~HalObjectSwap() = default;

void HalObjectSwap::Register(KelHalPropertyListener* listener) {
   // The old listeners leave before the new one is registered.
   for (const Ref<KelHalPropertyListener>& replaced : replacedListeners) {
      HalCnx::UnregisterListener(replaced.Get());
   }
   // Emptied so that a second call does not unregister them again.
   replacedListeners.clear();
   HalCnx::RegisterListener(listener);
}

void CreateHalObjects() {
   HalProxyAccess::Logger();
   // Holds the replaced objects until this function returns, after Register has taken their
   // listeners off the connection. Register must come last, since Replace collects those
   // listeners.
   HalObjectSwap swap;
   swap.Replace<HalCnx>();
   Ref<HalHost> host = swap.Replace<HalHost>();
   swap.Replace<HalVmMetadataManager>();
   swap.Replace<HalDatastoreSystem>();
   swap.Register(host.Get());
}
