// The asio pool's work binder.
#include "pelion/system/ThreadPoolAsioWorkBinder.h"

#include "pelion/system/ThreadPoolAsio.h"

namespace Pelion::System {

// Resolves the pool from the calling thread instead of storing one, so both the service lookup and
// a prepared submit function throw WrongThreadException when they are called off an asio pool
// thread.
boost::asio::io_context& ThreadPoolAsioWorkBinder::GetIoService() {
   return ThreadPoolAsio::CheckCurrentThread()->GetIoService();
}

ThreadPoolWorkBinderBase::Submit ThreadPoolAsioWorkBinder::Prepare(int32_t kind, WorkQueue*,
                                                                   bool transfer) {
   int32_t group = kind == 0 && !transfer ? ThreadPoolAsio::kTaskGroup : ThreadPoolAsio::kIoGroup;
   return [group](Functor<void> item) {
      ThreadPoolAsio::CheckCurrentThread()->HandleWork(group, item);
   };
}

} // namespace Pelion::System
