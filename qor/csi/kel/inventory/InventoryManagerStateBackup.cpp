// The host agent's configuration saved on request, at most once every ten minutes and within
// its write quota.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "gen/tovan/fault/TooManyWrites.h"
#include "pelion/core/Clock.h"

namespace Csi::Inventory {
namespace {

const char kBackupTag[] = "[InventoryManagerImpl::BackupStateCB]";
constexpr int64_t kBackupSpacingUs = 600000000;
constexpr int64_t kBackupUsPerSecond = 1000000;

} // namespace

void InventoryManagerImpl::ScheduleStateBackup() {
   // Made at the connect; before it there is no host agent to back the state up to.
   if (backupCallback) {
      backupCallback->Request(backupStateDelay * kBackupUsPerSecond, false);
   }
}

void InventoryManagerImpl::BackupStateCB() {
   const int64_t now = int64_t(Pelion::System::GetMonotonicClock().Now());
   if (now < lastBackupTime + kBackupSpacingUs) {
      const int64_t rest = lastBackupTime + kBackupSpacingUs - now;
      InvtLog(Pelion::Service::kLogVerbose, "%1 Delaying state backup for %2 Usec", kBackupTag,
              rest);
      backupCallback->Request(rest, false);
      return;
   }
   backupOnConnect = false;
   try {
      if (!hooks.syncConfiguration) {
         throw Pelion::InvalidStateException("no host adapter");
      }
      hooks.syncConfiguration();
      lastBackupTime = now;
   } catch (const Tovan::Fault::TooManyWrites::Exception& e) {
      InvtLog(Pelion::Service::kLogWarning,
              "%1 State backup request exceeded write quota (%2),state will be saved within one "
              "hour",
              kBackupTag, e.what());
      lastBackupTime = now;
      backupCallback->Request(kBackupSpacingUs, false);
   } catch (const Pelion::Exception& e) {
      InvtLog(Pelion::Service::kLogError,
              "%1 State backup request failed %2, request will be re-attempted when kovd "
              "connectivity is restored",
              kBackupTag, e.what());
      backupOnConnect = true;
   }
}

} // namespace Csi::Inventory
