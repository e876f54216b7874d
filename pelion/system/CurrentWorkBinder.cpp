// The work binder of the calling thread's pool, whichever kind the process runs.
#include "pelion/system/ThreadPoolWorkBinder.h"

#include "pelion/core/Exception.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "pelion/system/ThreadPoolAsioWorkBinder.h"
#include "pelion/system/ThreadPoolFair.h"

namespace Pelion::System {

ThreadPoolWorkBinder* GetCurrentWorkBinder() {
   if (auto* asio = ThreadPoolBase::FindCurrentThreadPool<ThreadPoolAsio>()) {
      return asio->GetWorkBinder();
   }
   if (auto* fair = ThreadPoolBase::FindCurrentThreadPool<ThreadPoolFair>()) {
      return fair->GetWorkBinder();
   }
   throw WrongThreadException();
}

} // namespace Pelion::System
