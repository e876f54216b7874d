// The threads the long-running operations need on top of the pool's own.
#include "qor/csi/kel/service/KelThreadBudget.h"

#include "pelion/main/App.h"
#include "pelion/system/ThreadPool.h"
#include "qor/common/QorLroList.h"

#include <cstdint>

namespace {

// Has the operation scheduler work out extra threads from a fixed limit and a starting minimum,
// then adds them to the work pool's limits.
constexpr uint32_t kThreadLimit = 128;
constexpr uint32_t kBaseExtraMinThreads = 4;

} // namespace

bool Kel_AddLroThreadBudget(LroThreadBudget& budget) {
   uint32_t extraMin = kBaseExtraMinThreads;
   uint32_t extraMax = 0;
   QorLroList::ComputeThreadLimits(kThreadLimit, budget, extraMin, extraMax);
   Pelion::System::ThreadPool* pool = Pelion::Service::GetWorkPool();
   Pelion::System::ThreadPool::Limits limits;
   // The current limits are read first because the extras are added to them; a second call would
   // raise the pool again.
   pool->GetConfig(limits);
   limits.TaskMin += static_cast<int32_t>(extraMin);
   limits.TaskMax += static_cast<int32_t>(extraMax);
   pool->SetConfig(limits);
   return true;
}
