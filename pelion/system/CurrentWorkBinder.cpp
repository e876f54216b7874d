// The work binder of the calling thread's pool, whichever kind the process runs.
#include "pelion/system/ThreadPoolWorkBinder.h"

#include "pelion/core/Exception.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "pelion/system/ThreadPoolAsioWorkBinder.h"
#include "pelion/system/ThreadPoolFair.h"
#include "pelion/system/ThreadPoolRecord.h"

namespace Pelion::System {

ThreadPoolWorkBinder* GetCurrentWorkBinder() {
   ThreadPoolRecord& record = GetThreadPoolRecord();
   if (record.state == ThreadPoolRecord::kPoolThread) {
      if (auto* asio = dynamic_cast<ThreadPoolAsio*>(record.pool)) {
         return asio->GetWorkBinder();
      }
      if (auto* fair = dynamic_cast<ThreadPoolFair*>(record.pool)) {
         return fair->GetWorkBinder();
      }
   }
   throw WrongThreadException();
}

} // namespace Pelion::System
