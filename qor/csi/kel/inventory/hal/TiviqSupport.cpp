// The process-wide maker of VM-process connections.
#include "qor/csi/kel/inventory/hal/TiviqSupport.h"

#include <mutex>

namespace {

std::mutex tiviqMakerLock;
// Built on first use. It hands out a reference to shared state, so callers must hold
// tiviqMakerLock.
TiviqSupportMaker& InstalledTiviqMaker() {
   static TiviqSupportMaker maker;
   return maker;
}

} // namespace

void SetTiviqSupportMaker(TiviqSupportMaker maker) {
   std::lock_guard<std::mutex> hold(tiviqMakerLock);
   InstalledTiviqMaker() = std::move(maker);
}

std::unique_ptr<TiviqSupport> MakeTiviqSupport(Csi::Inventory::Vm* vm) {
   // The maker is copied under the lock and called outside it, so a maker may itself install
   // another one.
   TiviqSupportMaker maker;
   {
      std::lock_guard<std::mutex> hold(tiviqMakerLock);
      maker = InstalledTiviqMaker();
   }
   return maker ? maker(vm) : nullptr;
}
