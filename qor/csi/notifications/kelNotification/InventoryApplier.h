// How a change record reaches the inventory it is applied to: the inventory registers its
// applier at creation, and each record's SaveToInventory hands itself over.
#pragma once

namespace Csi::Notifications {

class DsStateChange;
class HostStateChange;
class VmStateChange;
class VmHeartbeatStateChange;
class VmAppStateChange;

// Each call runs with the inventory lock held and answers whether the record changed the
// model (and so is passed on); it may change the record.
class InventoryApplier {
public:
   virtual bool Apply(DsStateChange& change) = 0;
   virtual bool Apply(HostStateChange& change) = 0;
   // `vnicReservationDecreased`: the record lowered the VM's network card reservations.
   virtual bool Apply(VmStateChange& change, bool& vnicReservationDecreased) = 0;
   virtual bool Apply(VmHeartbeatStateChange& change) = 0;
   virtual bool Apply(VmAppStateChange& change) = 0;

protected:
   ~InventoryApplier() = default;
};

// Panics when none is registered: a record applied before the inventory exists is a broken
// start order.
InventoryApplier& GetInventoryApplier();
// Returns the one it replaces; the applier must outlive its registration.
InventoryApplier* SetInventoryApplier(InventoryApplier* applier);

} // namespace Csi::Notifications
