// Operations whose behaviour the inventory's protection bookkeeping, marks, disabling,
// thumbprints, power-off reports, backup and host-agent operation queue bring;
// reaching one before then is a programming error.
#include "lib/log/panic.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi::Inventory {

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
void InventoryManagerImpl::MarkSLumo(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::MarkSLumoDone(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::ReportKelPowerOff(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::TerminateAsync(const std::string&, DoneCallback, ErrorCallback) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::VmReset(const std::string&, DoneCallback, ErrorCallback) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::VmCreateScreenshot(const std::string&, DoneCallback, ErrorCallback) {
   NOT_IMPLEMENTED();
}
bool InventoryManagerImpl::IsHostAgentVersionCompatible(const std::string&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::BackupStateCB() {
   NOT_IMPLEMENTED();
}

} // namespace Csi::Inventory
