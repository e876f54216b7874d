// Per-thread statistics: lock-free builders merged when a thread's outermost work ends.
#include "pelion/perfCounter/ThreadStats.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/Object.h"
#include "pelion/core/Thread.h"
#include "pelion/core/ThreadLocalKey.h"
#include "pelion/perfCounter/TlsMapObj.h"

#include <atomic>
#include <cstdint>

namespace Pelion::PerfCounter {

namespace {

// 0 until allocated; the zero value needs no constructor, so it is valid even for code that
// runs before this unit's static initialisation.
std::atomic<uint32_t> statsKey{0};

uint32_t GetStatsKey() {
   uint32_t key = statsKey.load(std::memory_order_acquire);
   if (key != 0) {
      return key;
   }
   uint32_t allocated = System::AllocThreadLocalKey();
   if (statsKey.compare_exchange_strong(key, allocated, std::memory_order_acq_rel)) {
      return allocated;
   }
   System::FreeThreadLocalKey(allocated);
   return key;
}

// Allocates the key during static initialisation and frees it at exit.
struct StatsKeyLifetime {
   StatsKeyLifetime() { GetStatsKey(); }
   ~StatsKeyLifetime() {
      uint32_t key = statsKey.exchange(0);
      if (key != 0) {
         System::FreeThreadLocalKey(key);
      }
   }
} statsKeyLifetime;

// The slot's object as the record it is, found by a cast once per thread: the cast from the
// slot's type cost more than the rest of a work item's statistics. Only this unit stores
// under the key, and a record it stores is noted here at once, so an object in the slot that
// is the one noted is the record noted.
struct NotedRecord {
   Object* slot = nullptr;
   TlsMapObj* record = nullptr;
};
thread_local NotedRecord notedRecord;

TlsMapObj* FindRecord() {
   Object* slot = System::GetCurrentThread()->GetThreadLocal(GetStatsKey());
   if (slot != notedRecord.slot) {
      notedRecord = {slot, dynamic_cast<TlsMapObj*>(slot)};
   }
   return notedRecord.record;
}

TlsMapObj& FindOrCreateRecord() {
   TlsMapObj* record = FindRecord();
   if (record == nullptr) {
      Ref<TlsMapObj> created = new TlsMapObj();
      System::GetCurrentThread()->SetThreadLocal(GetStatsKey(), created.Get());
      record = FindRecord();
   }
   return *record;
}

} // namespace

void EnterThreadStats() {
   ++FindOrCreateRecord().depth;
}

void LeaveThreadStats() noexcept {
   TlsMapObj* record = FindRecord();
   if (record == nullptr || record->depth == 0 || --record->depth != 0) {
      return;
   }
   for (auto& [map, builder] : record->builders) {
      try {
         map->Merge(builder);
      } catch (const Exception& e) {
         Service::Logger* logger = Service::GetDefaultLogger();
         if (logger->level >= Service::kLogError) {
            Service::Log(logger, Service::kLogError, "While merging TLS counters: %1", e.what());
         }
      }
   }
   record->builders.clear();
}

LwStatsBuilderImpl& GetThreadBuilder(PublishedAccumulatorMap* map) {
   return FindOrCreateRecord()
       .builders.try_emplace(Ref<PublishedAccumulatorMap>(map))
       .first->second;
}

} // namespace Pelion::PerfCounter
