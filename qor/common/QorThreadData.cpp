// The per-thread record behind one thread-local pointer.
#include "qor/common/QorThreadData.h"

#include "lib/misc/random.h"
#include "pelion/core/ThreadId.h"

namespace {
// Each thread reaches its own heap record through this pointer, so Get needs no lock.
thread_local QorThreadData* threadData = nullptr;
}

QorThreadData* QorThreadData::Get() {
   return threadData;
}

void QorThreadData::Create() {
   auto* record = new QorThreadData();
   record->randomState = uint32_t(Pelion::System::GetCurrentThreadId());
   Random_Pcg32Next(&record->randomState);
   Random_Pcg32Next(&record->randomState);
   // Frees the record of an earlier Create on this thread; on the first call the pointer is null
   // and the delete does nothing.
   delete threadData;
   threadData = record;
}

void QorThreadData::Destroy() {
   delete threadData;
   threadData = nullptr;
}
