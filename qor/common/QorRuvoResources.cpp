// Sizing of the HA agent's resource pool.
#include "qor/common/QorRuvoResources.h"

#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/ResourceConfigSpec.h"
#include "gen/tovan/host/SystemResourceInfo.h"
#include "ostra/FaultThrow.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/Ref.h"
#include "pelion/core/StringUtil.h"
#include "qor/common/QorRuvoLog.h"

#include <string>

namespace QorRuvo {

// Raises the memory limit of one pool in the host's system resource tree, preparing the pools
// above it first. ConfigureResources walks from the given root down to the pool at kAgentPoolPath,
// remembers the pools it passed and compares the limit it finds with the required amount. The
// helpers read and write a node's memory allocation and give missing parts a defined meaning.
// Changed nodes then go through the caller's updater from the top down, so there is room above
// before a lower pool grows.
const char* const kSystemPoolPath = "host/tovan/oblvisor";
// Must begin with kSystemPoolPath: the walk finds its way by matching child keys against the start
// of this path.
const char* const kAgentPoolPath = "host/tovan/oblvisor/ukk";

namespace {

using Node = Tovan::Host::SystemResourceInfo;
using NodeRef = Pelion::Ref<Node>;

const char* const kTag = "[QorRuvo::ConfigureResources]";

using QorRuvo::LogAt;

using Ostra::ThrowSystemError;

// The node's memory allocation, or null when it has none.
Tovan::ResourceAllocationInfo* Memory(const Node* node) {
   // A missing config gives null too, so the limit readers below can be used on a node whose
   // config has not been checked yet.
   return node->GetConfig() != nullptr ? node->GetConfig()->GetMemoryAllocation() : nullptr;
}

// The memory limit, absent counting 0.
int64_t MemoryLimit(const Node* node) {
   Tovan::ResourceAllocationInfo* memory = Memory(node);
   return memory != nullptr ? memory->GetLimit().GetValue() : 0;
}

// Tells an unset limit from a set one; MemoryLimit cannot, because it returns 0 both for an absent
// limit and for a limit of 0.
bool HasMemoryLimit(const Node* node) {
   Tovan::ResourceAllocationInfo* memory = Memory(node);
   return memory != nullptr && memory->GetLimit().IsSet();
}

// The node's memory allocation, made when its config has none. The config must exist.
Tovan::ResourceAllocationInfo* WritableMemory(Node* node) {
   if (node->GetConfig()->GetMemoryAllocation() == nullptr) {
      Pelion::Ref<Tovan::ResourceAllocationInfo> memory(new Tovan::ResourceAllocationInfo());
      node->GetConfig()->SetMemoryAllocation(memory.Get());
   }
   // Read back from the config, so the caller writes to the allocation that the config holds and
   // that outlives the local reference above.
   return node->GetConfig()->GetMemoryAllocation();
}

void FailMissingConfig(const std::string& path) {
   LogAt(Pelion::Service::kLogError, "%1 Resource config spec is NULL for %2 or parent", kTag,
         path);
   ThrowSystemError("Resource config spec is null for " + path);
}

} // namespace

void ConfigureResources(Node* root, int64_t required, const ResourceUpdater& updater) {
   if (root == nullptr) {
      LogAt(Pelion::Service::kLogError, "%1 System resource is NULL", kTag);
      ThrowSystemError("System resource is NULL");
   }
   const std::string target = kAgentPoolPath;

   // Counted references: removing a child list below must not free the nodes held here.
   NodeRef agent(root);
   NodeRef parent;
   NodeRef grandparent;
   // Goes down one level per round. With the keys host, host/tovan, kSystemPoolPath and
   // kAgentPoolPath the loop ends with parent at the system pool and grandparent at host/tovan.
   while (agent->GetKey() != target) {
      NodeRef next;
      const Ostra::DataArray<Node>* children = agent->GetChild();
      for (size_t n = 0; n < children->GetLength(); ++n) {
         Node* child = children->Get(n);
         // A child lies on the way when its key is a leading part of the target path; the first
         // such child is taken.
         if (child != nullptr && Pelion::StringUtil::StartsWith(target, child->GetKey())) {
            next = child;
            break;
         }
      }
      if (next.Get() == nullptr) {
         LogAt(Pelion::Service::kLogError, "%1 System res pool %2 doesn't have child %3", kTag,
               agent->GetKey(), target);
         ThrowSystemError("Cannot find system resource pool " + target);
      }
      // At this moment parent still holds the node above the system pool. The assignment must come
      // before parent moves on, or grandparent would be the system pool itself.
      if (agent->GetKey() == kSystemPoolPath) {
         grandparent = parent;
      }
      parent = agent;
      agent = next;
   }

   // Both are null when the root already is the agent pool, as the loop never runs; only
   // grandparent is null when the root is the system pool.
   if (parent.Get() == nullptr || grandparent.Get() == nullptr) {
      LogAt(Pelion::Service::kLogError,
            "%1 Cannot find ukk memory hierarchy in system resource pool", kTag);
      std::string reason = "Could not find ukk memory hierarchy in system resource pool.";
      if (parent.Get() == nullptr) {
         reason += " parentRP is NULL";
      }
      if (grandparent.Get() == nullptr) {
         reason += " grandparentRP is NULL";
      }
      ThrowSystemError(reason);
   }
   if (agent->GetConfig() == nullptr || parent->GetConfig() == nullptr) {
      FailMissingConfig(target);
   }

   const int64_t parentLimit = MemoryLimit(parent.Get());
   const int64_t agentLimit = MemoryLimit(agent.Get());
   // Example: with required 150, an agent limit of 100 and a system pool limit of 400, the
   // shortfall is 50, the system pool goes to 450 and the agent pool to 150. A shortfall of 0
   // changes nothing.
   const int64_t shortfall = required - agentLimit;
   if (shortfall <= 0) {
      LogAt(Pelion::Service::kLogVerbose,
            "%1 ukk RP has correct memory limit (%2). Parent RP (%3: %4)", kTag, agentLimit,
            kSystemPoolPath, parentLimit);
      return;
   }

   // A negative limit means unlimited and needs no update. An unset limit does need one, and a
   // node without a config counts as unset, so it gets in here and is reported by the check
   // inside.
   if (grandparent.Get() != root &&
       (!HasMemoryLimit(grandparent.Get()) || MemoryLimit(grandparent.Get()) >= 0)) {
      // The pool above the system pool is checked like the two below it.
      if (grandparent->GetConfig() == nullptr) {
         FailMissingConfig(grandparent->GetKey());
      }
      LogAt(Pelion::Service::kLogWarning, "%1 Need to set memory limit for %2 as unlimited", kTag,
            grandparent->GetKey());
      WritableMemory(grandparent.Get())->SetLimit(-1);
      // The updater gets this node alone. The pools below stay alive through parent and agent, and
      // their limits were read before this point.
      grandparent->SetChild(nullptr);
      try {
         updater(grandparent.Get());
      } catch (const Pelion::Exception& e) {
         LogAt(Pelion::Service::kLogError,
               "%1 Cannot set memory limitfor %2 to unlimited. HA may not configure on the "
               "host: %3",
               kTag, grandparent->GetKey(), std::string(e.what()));
         ThrowSystemError("Cannot set memory limit for " + grandparent->GetKey() +
                          " to unlimited. ");
      }
   }

   // An unlimited system pool is left as it is, since adding the shortfall to a negative limit
   // would turn it into a real one.
   if (parentLimit >= 0) {
      const int64_t newParent = parentLimit + shortfall;
      LogAt(Pelion::Service::kLogInfo,
            "%1 Need to increase memory res and limit for %2 from %3 to %4", kTag, kSystemPoolPath,
            parentLimit, newParent);
      Tovan::ResourceAllocationInfo* memory = WritableMemory(parent.Get());
      memory->SetReservation(newParent);
      memory->SetLimit(newParent);
      parent->SetChild(nullptr);
      try {
         updater(parent.Get());
      } catch (const Pelion::Exception& e) {
         LogAt(Pelion::Service::kLogError,
               "%1 Cannot increase memory reservation and limit for %2 from %3 to %4. HA may "
               "not configure on the host: %5",
               kTag, kSystemPoolPath, parentLimit, newParent, std::string(e.what()));
         ThrowSystemError(Pelion::FormatString(
             "Cannot increase memory reservation and limit for %1 from %2 to %3", kSystemPoolPath,
             parentLimit, newParent));
      }
   }

   // Comes out as exactly the required amount. Only the limit is raised here; the reservation is
   // changed on the system pool alone.
   const int64_t newLimit = agentLimit + shortfall;
   LogAt(Pelion::Service::kLogInfo, "%1 Need to increase memory limit for %2 from %3 to %4", kTag,
         target, agentLimit, newLimit);
   WritableMemory(agent.Get())->SetLimit(newLimit);
   agent->SetChild(nullptr);
   try {
      updater(agent.Get());
   } catch (const Pelion::Exception& e) {
      LogAt(Pelion::Service::kLogError,
            "%1 Cannot increase memory limit for %2 from %3 to %4. HA may not configure on the "
            "host: %5",
            kTag, target, agentLimit, newLimit, std::string(e.what()));
      ThrowSystemError(Pelion::FormatString("Cannot increase memory limit for %1 from %2 to %3",
                                            target, agentLimit, newLimit));
   }
}

} // namespace QorRuvo
