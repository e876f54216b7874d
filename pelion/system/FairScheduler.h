// The fair pool's scheduler: strict priority between levels, reserved threads for the levels
// above, weighted fairness between the queues of a level, serial queues one item at a time.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Logger.h"
#include "pelion/core/NativeMutex.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/system/PriorityInfo.h"
#include "pelion/system/WorkItem.h"

#include <bitset>
#include <cstdint>

namespace Pelion::System {

// Only the pool's fair thread runs batches; every operation takes the scheduler's lock,
// which also guards the scheduling state of every queue and level.
class FairScheduler : public ObjectImpl {
public:
   static constexpr int32_t kLevels = 26;

   explicit FairScheduler(int32_t reservationRatio);
   ~FairScheduler() override;

   // The level of that priority (0..25), made on first use.
   void GetPriorityInfo(int32_t priority, Ref<PriorityInfo>& out);
   // New items start at once or wait in their queue's backlog; finished ones are accounted
   // for and freed. A blocked notice gives its item's slot back until the resumed notice takes
   // it again; both are freed. Then the output receives every item that may start now.
   void Run(WorkItemBatch& input, WorkItemBatch& output);
   // The most items running at once.
   void SetLimit(int32_t limit);
   void RunLocked(const Functor<void>& function);
   int32_t GetLevelCount();

   // Called by the levels, under the lock, when their set of queues fills or empties.
   void LevelActivated(PriorityInfo* level);
   void LevelDeactivated(PriorityInfo* level);

private:
   void CreateLevel(int32_t priority);
   void Enqueue(WorkItem* item, WorkItemBatch& output);
   WorkItem* Next();
   void Complete(WorkItem* item);

   NativeMutex lock;
   Ref<Service::Logger> logger;
   Ref<PriorityInfo> levels[kLevels];
   // The smallest existing level, kLevels when none.
   int32_t topExisting = kLevels;
   int32_t levelCount = 0;
   const int32_t reservationRatio;
   Ref<PriorityInfo::SharedState> shared;
   // Levels whose set of queues is not empty, and the smallest of them.
   std::bitset<kLevels> activeLevels;
   PriorityInfo* topActive = nullptr;
};

} // namespace Pelion::System
