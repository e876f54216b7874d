// The applier the change records find through the notification module.
#include "qor/csi/kel/inventory/InventoryChangeApplier.h"

#include "lib/log/panic.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/notifications/kelNotification/InventoryApplier.h"

#include <atomic>

namespace Csi::Inventory {
namespace {

// Change records reach the model through one process-wide forwarder, which reads the current
// manager from an atomic pointer and passes it, with the record, to the matching free function.
// Registration stores the pointer before handing the forwarder to the notification module, so a
// record that arrives through it finds a manager. Registering again redirects the same forwarder
// to the new manager.
class ManagerApplier : public Csi::Notifications::InventoryApplier {
public:
   bool Apply(Csi::Notifications::DsStateChange& change) override {
      return ApplyDsStateChange(change, *Manager());
   }
   bool Apply(Csi::Notifications::HostStateChange& change) override {
      return ApplyHostStateChange(change, *Manager());
   }
   bool Apply(Csi::Notifications::VmStateChange& change, bool& vnicReservationDecreased) override {
      return ApplyVmStateChange(change, *Manager(), vnicReservationDecreased);
   }
   bool Apply(Csi::Notifications::VmHeartbeatStateChange& change) override {
      return ApplyVmHeartbeatStateChange(change, *Manager());
   }
   bool Apply(Csi::Notifications::VmAppStateChange& change) override {
      return ApplyVmAppStateChange(change, *Manager());
   }

   std::atomic<InventoryManagerImpl*> manager{nullptr};

private:
   InventoryManagerImpl* Manager() {
      InventoryManagerImpl* current = manager.load(std::memory_order_acquire);
      VERIFY(current != nullptr);
      return current;
   }
};

ManagerApplier& TheApplier() {
   static ManagerApplier applier;
   return applier;
}

} // namespace

void SetInventoryChangeApplier(InventoryManagerImpl* manager) {
   // Release pairs with the acquire load in Manager(), so a thread that sees the pointer also sees
   // the manager fully constructed.
   TheApplier().manager.store(manager, std::memory_order_release);
   Csi::Notifications::SetInventoryApplier(&TheApplier());
}

} // namespace Csi::Inventory
