// The creation of the Hal objects, in the order the inventory relies on.
#include "qor/csi/kel/hal/HalObjects.h"

#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/HalDatastore.h"
#include "qor/csi/kel/hal/HalDatastoreSystem.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"
#include "qor/csi/kel/hal/HalResourcePool.h"
#include "qor/csi/kel/hal/HalVm.h"
#include "qor/csi/kel/hal/HalVmMetadataManager.h"

#include <mutex>

using Pelion::Ref;

namespace {

struct CreatedListeners {
   std::mutex lock;
   std::vector<Ref<KelHalPropertyListener>> listeners;
};

CreatedListeners& Created() {
   static CreatedListeners* created = new CreatedListeners();
   return *created;
}

} // namespace

HalObjectSwap::HalObjectSwap() {
   std::vector<Ref<KelHalPropertyListener>> leaving;
   {
      std::lock_guard<std::mutex> hold(Created().lock);
      leaving.swap(Created().listeners);
   }
   for (const Ref<KelHalPropertyListener>& listener : leaving) {
      HalCnx::UnregisterListener(listener.Get());
   }
}

HalObjectSwap::~HalObjectSwap() = default;

void HalObjectSwap::Register(KelHalPropertyListener* listener) {
   {
      std::lock_guard<std::mutex> hold(Created().lock);
      Created().listeners.emplace_back(listener);
   }
   HalCnx::RegisterListener(listener);
}

void CreateHalObjects() {
   HalProxyAccess::Logger();
   HalObjectSwap swap;
   swap.Replace<HalCnx>();
   Ref<HalHost> host = swap.Replace<HalHost>();
   Ref<HalVm> vm = swap.Replace<HalVm>();
   Ref<HalDatastore> datastore = swap.Replace<HalDatastore>();
   Ref<HalResourcePool> pool = swap.Replace<HalResourcePool>();
   swap.Replace<HalVmMetadataManager>();
   swap.Replace<HalDatastoreSystem>();
   swap.Register(host.Get());
   swap.Register(datastore.Get());
   swap.Register(vm.Get());
   swap.Register(pool.Get());
}
