// A placement manager that answers priorities from a table and records what it is told.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/execution/ExecutionPlacement.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ExecutionTest {

class RecordingPlacement : public Csi::Execution::ExecutionPlacement, public Pelion::ObjectImpl {
public:
   struct Failure {
      int32_t type;
      std::string hostId;
      FailedVms failedVms;
      std::string opId;
   };

   void GetVmRestartPriority(int32_t, const std::string& vm, bool& enabled,
                             int32_t& priority) override {
      std::lock_guard<std::mutex> hold(mutex);
      enabled = disabled.count(vm) == 0;
      auto found = priorities.find(vm);
      priority = found == priorities.end() ? 3 : found->second;
   }
   void HandleFailedPlacement(int32_t type, const std::string& hostId, const FailedVms& failedVms,
                              const std::string& opId) override {
      std::lock_guard<std::mutex> hold(mutex);
      failures.push_back({type, hostId, failedVms, opId});
   }
   bool SetExecutionHost(const std::string& vm, const std::string& host) override {
      std::lock_guard<std::mutex> hold(mutex);
      executionHosts.emplace_back(vm, host);
      return refusedExecutionHost.count(vm) == 0;
   }

   std::mutex mutex;
   std::map<std::string, int32_t> priorities;
   std::set<std::string> disabled;
   std::set<std::string> refusedExecutionHost;
   std::vector<Failure> failures;
   std::vector<std::pair<std::string, std::string>> executionHosts;
};

} // namespace ExecutionTest
