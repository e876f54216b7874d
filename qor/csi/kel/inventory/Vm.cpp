// A VM record's copy, derived values and VM-process connection.
#include "qor/csi/kel/inventory/Vm.h"

#include "qor/csi/kel/inventory/InventoryManager.h"

namespace Csi::Inventory {

// Copies a VM record, derives power-on figures from it and manages its VM-process connection. The
// copy constructor names each field by hand and default-constructs the base and the connection, so
// a field added to the class must be added here too or copies carry its default. The count and the
// host set share one test that can leave out the local host.
Vm::Vm(const Vm& other)
    : InventoryObjBase(), vmType(other.vmType), powerState(other.powerState),
      localKovdMoId(other.localKovdMoId), id(other.id), ftPairCfg(other.ftPairCfg),
      numCpu(other.numCpu), actualProtected(other.actualProtected),
      desireProtected(other.desireProtected), hosts(other.hosts), memRes(other.memRes),
      overhead(other.overhead), cpuRes(other.cpuRes), cleanPowerOff(other.cleanPowerOff),
      isCptFt(other.isCptFt), onlineStandby(other.onlineStandby),
      guestKernelCrashed(other.guestKernelCrashed), localPowerState(other.localPowerState),
      ftState(other.ftState), toolsStatus(other.toolsStatus), guestHB(other.guestHB),
      appHB(other.appHB), appState(other.appState), connectionState(other.connectionState),
      GlintCacheReservation(other.GlintCacheReservation), dvsSwitchMap(other.dvsSwitchMap),
      vnicResInfo(other.vnicResInfo), datastoresInUse(other.datastoresInUse) {}

Vm::~Vm() = default;

namespace {

// An unset local state is no report: the local host is left out only on an explicit state other
// than powered on.
bool LocalHostReportsNotRunning(const Pelion::Optional<int32_t>& localPowerState) {
   return localPowerState.IsSet() && localPowerState.GetValue() != kPoweredOn;
}

} // namespace

int32_t Vm::GetPowerOnCount() const {
   if (powerState != kPoweredOn) {
      return 0;
   }
   // Three hosts with the local one among them, reported powered off there, give 2.
   int32_t count = int32_t(hosts.size());
   // Only a listed local host can be taken off the count.
   if (LocalHostReportsNotRunning(localPowerState) && hosts.count(kLocalHostId) != 0) {
      --count;
   }
   return count;
}

// Unlike the count, this does not look at powerState.
void Vm::GetPoweredOnHosts(std::unordered_set<std::string>& out) const {
   out.clear();
   const bool skipLocal = LocalHostReportsNotRunning(localPowerState);
   for (const auto& entry : hosts) {
      if (!(skipLocal && entry.first == kLocalHostId)) {
         out.insert(entry.first);
      }
   }
}

bool Vm::CreateTiviqSupport() {
   if (tiviqSupport) {
      return false;
   }
   tiviqSupport = MakeTiviqSupport(this);
   // A failed connect leaves the object in place, so another attempt needs DestroyTiviqSupport
   // first.
   return tiviqSupport && tiviqSupport->TpxConnect();
}

void Vm::DestroyTiviqSupport() {
   tiviqSupport.reset();
}

} // namespace Csi::Inventory
