// Restarts one protected VM on this host: register (or reload), wait for the inventory, check
// a clean power-off, flatten the shares, check and load the distributed-switch ports, power
// on, and raise the "restarted" event. Each host-agent step is a tracked task whose callback
// starts the next; every failure ends in ErrorHandler.
#pragma once

#include "qor/csi/kel/execution/CommandAction.h"
#include "qor/csi/kel/execution/ExecutionInventory.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Csi::Execution {

class FailoverAction : public CommandAction {
public:
   enum State : int32_t {
      kInit = 0,
      kRegistering = 1,
      kCheckingPowerOff = 2,
      kReconfiguring = 3,
      kPoweringOn = 4,
      kDone = 5,
   };

   FailoverAction(const std::string& cfgPath, const std::string& opId, double sharesPerVcpu,
                  double sharesPerMb);

   void StartAsync() override;
   bool Succeeded() override { return state == kDone; }
   std::string Describe() override;
   // Only an action refused as disabled locally runs again, once, after the retry delay.
   bool ResetForLocalRetry(const LocalRetrySettings& settings, int32_t& delaySecs) override;

   static const char* StateName(int32_t state);
   int32_t GetState() const { return state; }

protected:
   ~FailoverAction() override = default;
   // Through the one error handler while a step is under way.
   void FailRun(Ostra::MethodFault* failure) override;

private:
   bool ReloadVm();
   bool RegisterCompletionCallback(Ostra::Any* result);
   bool WaitForVmInInventory(bool alreadyRegistered);
   bool PowerOffFileCheckCompletion(int status);
   bool InitiateReconfigure();
   bool ReconfigureCompletionCallback(Ostra::Any* result);
   bool HasEnoughDVPorts();
   void LoadAllDVPorts();
   bool PowerOnCompletionCallback(Ostra::Any* result);
   bool ErrorHandler(Ostra::MethodFault* fault);
   void Complete();
   void TrackTask(Ostra::MoRef* task);

   // The state dump reads it while a task's thread moves it on.
   std::atomic<int32_t> state{kInit};
   const double sharesPerVcpu;
   const double sharesPerMb;
   Pelion::Ref<ExecutionInventory> inventory;
};

} // namespace Csi::Execution
