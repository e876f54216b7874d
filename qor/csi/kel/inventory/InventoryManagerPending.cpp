// Operations whose behaviour the inventory's protection bookkeeping, marks, disabling,
// thumbprints, power-off reports and backup bring; reaching one before then is a programming
// error.
#include "lib/log/panic.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi::Inventory {

// Agent VMs come with their bookkeeping; until then a configuration names none.
void InventoryManagerImpl::UpdateAgentVms(const Csi::ConfigInfoEx*) {}
void InventoryManagerImpl::InitProtectedVmList(const std::string&, const VmList&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::UpdateDatastoreLockStatus(const LockStates&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::MarkFT(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::MarkFTDone(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::UpdateHostSslThumbprints(const std::set<std::string>&,
                                                    const std::set<std::string>&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::SetDatastoreDisabled(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::UnsetDatastoreDisabled(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::NotifyDatastoreUnlockedLocally(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::MarkSLumo(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::MarkSLumoDone(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::FilterUnprotectedVms(const std::map<std::string, int32_t>&,
                                                std::map<std::string, int32_t>&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::ReportKelPowerOff(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::BackupStateCB() {
   NOT_IMPLEMENTED();
}

} // namespace Csi::Inventory
