// Host-agent operations that do nothing: tests derive their fakes from it and override what
// they look at.
#pragma once

#include "qor/csi/kel/inventory/InventoryOperationProvider.h"

namespace InventoryTest {

class NullOperationProvider : public Csi::Inventory::InventoryOperationProvider {
public:
   void PowerOnVm(const std::string&, Pelion::Ref<Ostra::MoRef>&) override {}
   void ShutdownGuestAsync(const std::string&, const OperationDone&,
                           const OperationError&) override {}
   void CreateScreenshot(const std::string&, Pelion::Ref<Ostra::MoRef>&) override {}
   void ReconfigureVm(const std::string&, const Pelion::Ref<Tovan::Vm::ConfigSpec>&,
                      Pelion::Ref<Ostra::MoRef>&) override {}
   void RegisterVm(const std::string&, const Pelion::Optional<std::string>&,
                   Pelion::Ref<Ostra::MoRef>&) override {}
   void VmPowerOn(const std::string&, const OperationDone&, const OperationError&) override {}
   void VmPowerOff(const std::string&, const OperationDone&, const OperationError&) override {}
   void TerminateAsync(const std::string&, const OperationDone&, const OperationError&) override {}
   void VmReset(const std::string&, const OperationDone&, const OperationError&) override {}
   void VmCreateScreenshot(const std::string&, const OperationDone&,
                           const OperationError&) override {}
   void VmReconfigure(const std::string&, const Pelion::Ref<Tovan::Vm::ConfigSpec>&,
                      const OperationDone&, const OperationError&) override {}
   void VmRegister(const std::string&, const Pelion::Optional<std::string>&, const OperationDone&,
                   const OperationError&) override {}
   void AnswerVmQuestion(const std::string&, const std::string&, const std::string&) override {}
   bool ConfigureFirewall(bool, int32_t, int32_t) override { return false; }
   void ScheduleStateBackup() override {}
   void StartSecondary(const std::string&, const std::string&, const std::string&, int32_t,
                       const std::string&, Pelion::Ref<Ostra::MoRef>&) override {}
   void StartSecondaryOnRemoteHost(const std::string&, const std::string&, const std::string&,
                                   int32_t, const std::string&, const OperationDone&,
                                   const OperationError&) override {}
   void UpdateSslThumbprintInfo(Tovan::Host::SslThumbprintInfo*, const std::string&) override {}
   bool IsHostAgentVersion(const std::string&) override { return false; }
   bool IsHostAgentVersionCompatible(const std::string&) override { return false; }
   bool IsVmCleanlyPoweredOff(const std::string&) override { return false; }
   void ReloadVm(const std::string&) override {}
   void LoadDVPort(const std::string&, const std::string&, const std::string&) override {}
   void GetVmConfig(const std::string&, Pelion::Ref<Tovan::Vm::ConfigInfo>&) override {}
};

} // namespace InventoryTest
