// Starts, from this host (the FT primary's), a new FT secondary on the chosen host, trying
// that host's management addresses in turn while it cannot be reached.
#pragma once

#include "ostra/Array.h"
#include "qor/csi/kel/execution/CommandAction.h"
#include "qor/csi/kel/execution/ExecutionInventory.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Csi::Execution {

class StartSecondaryAction : public CommandAction {
public:
   StartSecondaryAction(const std::string& cfgPath, const std::string& opId,
                        const std::string& secondaryHost, int32_t port);

   void StartAsync() override;
   bool Succeeded() override { return successful; }
   std::string Describe() override;
   // Retried for abort reasons 2 and 4 and for a TaskInProgress fault.
   bool ResetForLocalRetry(const LocalRetrySettings& settings, int32_t& delaySecs) override;

protected:
   ~StartSecondaryAction() override = default;

private:
   void StartSecondary();
   bool CompletionCallback(Ostra::Any* result);
   bool ErrorHandler(Ostra::MethodFault* fault);
   void PostResultEvent(const char* eventTypeId, const char* severity, Ostra::MethodFault* fault);

   // The state dump reads it while a task's thread sets it.
   std::atomic<bool> successful{false};
   // Set by the run, read by the state dump; the run reads its own writes without the lock.
   mutable std::mutex secondaryCfgPathLock;
   std::string secondaryCfgPath;
   const std::string secondaryHost;
   std::string secondaryThumbprint;
   const int32_t port;
   std::vector<std::string> secondaryHostAddresses;
   size_t addressIndex = 0;
   Pelion::Ref<ExecutionInventory> inventory;
};

} // namespace Csi::Execution
