// The operations the inventory sends to the local host agent on its bounded queue.
#pragma once

#include "gen/tovan/host/SslThumbprintInfo.h"
#include "gen/tovan/vm/ConfigInfo.h"
#include "gen/tovan/vm/ConfigSpec.h"
#include "ostra/Any.h"
#include "ostra/MoRef.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Object.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Csi::Inventory {

// VMs are named by their inventory id and must be registered on the local host agent, else
// Tovan::Fault::InvalidKey carrying the id. Direct operations run on the caller's thread and
// throw; queued ones return at once and end in exactly one of their two callbacks (an unknown
// VM included), or throw the queue's QueueFullException when it is full.
class InventoryOperationProvider : public virtual Pelion::Object {
public:
   using OperationDone = std::function<void(const Pelion::Ref<Ostra::Any>&)>;
   using OperationError = std::function<void(Pelion::Exception*)>;

   virtual void PowerOnVm(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task) = 0;
   // The VM counts as powering off until its power-off report, or until the call failed.
   virtual void ShutdownGuestAsync(const std::string& vmId, const OperationDone& done,
                                   const OperationError& error) = 0;
   // Tovan::Fault::CannotAccessVmComponent when this host cannot reach the VM's storage.
   virtual void CreateScreenshot(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task) = 0;
   virtual void ReconfigureVm(const std::string& vmId,
                              const Pelion::Ref<Tovan::Vm::ConfigSpec>& spec,
                              Pelion::Ref<Ostra::MoRef>& task) = 0;
   virtual void RegisterVm(const std::string& cfgPath, const Pelion::Optional<std::string>& name,
                           Pelion::Ref<Ostra::MoRef>& task) = 0;
   // The task operations report the task's info on success.
   virtual void VmPowerOn(const std::string& vmId, const OperationDone& done,
                          const OperationError& error) = 0;
   virtual void VmPowerOff(const std::string& vmId, const OperationDone& done,
                           const OperationError& error) = 0;
   virtual void TerminateAsync(const std::string& vmId, const OperationDone& done,
                               const OperationError& error) = 0;
   // These two throw CannotAccessVmComponent at once, queuing nothing, as CreateScreenshot.
   virtual void VmReset(const std::string& vmId, const OperationDone& done,
                        const OperationError& error) = 0;
   virtual void VmCreateScreenshot(const std::string& vmId, const OperationDone& done,
                                   const OperationError& error) = 0;
   virtual void VmReconfigure(const std::string& vmId,
                              const Pelion::Ref<Tovan::Vm::ConfigSpec>& spec,
                              const OperationDone& done, const OperationError& error) = 0;
   virtual void VmRegister(const std::string& cfgPath, const Pelion::Optional<std::string>& name,
                           const OperationDone& done, const OperationError& error) = 0;
   virtual void AnswerVmQuestion(const std::string& vmId, const std::string& questionId,
                                 const std::string& answer) = 0;
   // False when the host agent refused.
   virtual bool ConfigureFirewall(bool open, int32_t tcpPort, int32_t udpPort) = 0;
   virtual void ScheduleStateBackup() = 0;
   // `host` is the target host as the host agent names it.
   virtual void StartSecondary(const std::string& primaryVmId, const std::string& secondaryCfgPath,
                               const std::string& host, int32_t port,
                               const std::string& sslThumbprint,
                               Pelion::Ref<Ostra::MoRef>& task) = 0;
   virtual void StartSecondaryOnRemoteHost(const std::string& primaryVmId,
                                           const std::string& secondaryCfgPath,
                                           const std::string& host, int32_t port,
                                           const std::string& sslThumbprint,
                                           const OperationDone& done,
                                           const OperationError& error) = 0;
   // Nothing when the host agent's API is too old for it.
   virtual void UpdateSslThumbprintInfo(Tovan::Host::SslThumbprintInfo* info,
                                        const std::string& action) = 0;
   // Against the negotiated API version, "UNKNOWN" while there is none.
   virtual bool IsHostAgentVersion(const std::string& version) = 0;
   virtual bool IsHostAgentVersionCompatible(const std::string& version) = 0;
   // Tovan::Fault::InvalidState when the host agent has lost the VM's connection.
   virtual bool IsVmCleanlyPoweredOff(const std::string& vmId) = 0;
   virtual void ReloadVm(const std::string& vmId) = 0;
   // A port already loaded is no error.
   virtual void LoadDVPort(const std::string& switchUuid, const std::string& portKey,
                           const std::string& location) = 0;
   // `out` unchanged when the host agent holds no configuration for the VM.
   virtual void GetVmConfig(const std::string& vmId, Pelion::Ref<Tovan::Vm::ConfigInfo>& out) = 0;

protected:
   ~InventoryOperationProvider() override = default;
};

} // namespace Csi::Inventory
