// The asio pool's work binder.
#include "pelion/system/ThreadPoolAsioWorkBinder.h"

#include "pelion/system/ThreadPoolAsio.h"

namespace Pelion::System {

boost::asio::io_context& ThreadPoolAsioWorkBinder::GetIoService() {
   return ThreadPoolAsio::CheckCurrentThread()->GetIoService();
}

ThreadPoolWorkBinder::Handler ThreadPoolAsioWorkBinder::Bind(int32_t kind, WorkQueue*,
                                                             const Handler& handler) {
   int32_t group = kind == 0 ? ThreadPoolAsio::kTaskGroup : ThreadPoolAsio::kIoGroup;
   return [group, handler](const boost::system::error_code& error) {
      Functor<void> item = [handler, error] { handler(error); };
      ThreadPoolAsio::CheckCurrentThread()->HandleWork(group, item);
   };
}

ThreadPoolWorkBinder::TransferHandler
ThreadPoolAsioWorkBinder::Bind(int32_t, WorkQueue*, const TransferHandler& handler) {
   return [handler](const boost::system::error_code& error, size_t transferred) {
      Functor<void> item = [handler, error, transferred] { handler(error, transferred); };
      ThreadPoolAsio::CheckCurrentThread()->HandleWork(ThreadPoolAsio::kIoGroup, item);
   };
}

ThreadPoolWorkBinder::ResolveHandler ThreadPoolAsioWorkBinder::Bind(int32_t, WorkQueue*,
                                                                    const ResolveHandler& handler) {
   using Iterator = boost::asio::ip::basic_resolver_iterator<boost::asio::ip::tcp>;
   return [handler](const boost::system::error_code& error, Iterator results) {
      Functor<void> item = [handler, error, results] { handler(error, results); };
      ThreadPoolAsio::CheckCurrentThread()->HandleWork(ThreadPoolAsio::kIoGroup, item);
   };
}

} // namespace Pelion::System
