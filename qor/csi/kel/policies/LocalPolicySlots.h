// The local policies' places in the policy manager, and how a policy class is made and
// started there. A policy class fills its slot with one entry of LocalPolicyMakers().
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/policies/ClusterConfigCache.h"
#include "qor/csi/kel/policies/Policy.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"

#include <cstddef>
#include <vector>

namespace Csi::Policies {

// In the order the policies are made, started, enabled, disabled and dumped.
enum class LocalPolicySlot : size_t {
   kIsolation = 0,
   kVmMonitoring = 1,
   kVmcp = 2,
};
constexpr size_t kLocalPolicySlotCount = 3;

// What a local policy is made with; `vmOpManager` is the slot's manager (none for isolation).
struct LocalPolicyContext {
   Csi::WorkQueue* workQueue = nullptr;
   VmOperations::VmOperationsManager* vmOpManager = nullptr;
   ClusterConfigCache* configCache = nullptr;
};

struct LocalPolicyMaker {
   using Make = Pelion::Ref<Policy> (*)(const LocalPolicyContext& context);
   using Hook = void (*)(Policy& policy);

   LocalPolicySlot slot;
   Make make;
   // Null: the policy has no start hook, or no stop hook.
   Hook start = nullptr;
   Hook stop = nullptr;
};

// `new T(queue, vmOpManager, cache)` where T takes a manager, else `new T(queue, cache)`.
template <typename T> Pelion::Ref<Policy> NewLocalPolicy(const LocalPolicyContext& context) {
   Csi::WorkQueue* queue = context.workQueue;
   VmOperations::VmOperationsManager* vmOpManager = context.vmOpManager;
   ClusterConfigCache* cache = context.configCache;
   if constexpr (requires { new T(queue, vmOpManager, cache); }) {
      return Pelion::Ref<Policy>(new T(queue, vmOpManager, cache));
   } else {
      return Pelion::Ref<Policy>(new T(queue, cache));
   }
}

// For a class that publishes its process-wide instance: `T::Create(queue, vmOpManager, cache)`.
template <typename T> Pelion::Ref<Policy> CreateLocalPolicy(const LocalPolicyContext& context) {
   return Pelion::Ref<Policy>(
       Pelion::Ref<T>(T::Create(context.workQueue, context.vmOpManager, context.configCache)));
}

// The start hook `T::Start()` and the stop hook `T::Stop()`.
template <typename T> void StartLocalPolicy(Policy& policy) {
   dynamic_cast<T&>(policy).Start();
}
template <typename T> void StopLocalPolicy(Policy& policy) {
   dynamic_cast<T&>(policy).Stop();
}

// The local policies the process runs; the policy manager makes them at its start.
std::vector<LocalPolicyMaker> LocalPolicyMakers();

} // namespace Csi::Policies
