// The three Bind forms that the binders of both pools share.
#include "pelion/system/ThreadPoolWorkBinderBase.h"

#include <utility>

namespace Pelion::System {

ThreadPoolWorkBinder::Handler ThreadPoolWorkBinderBase::Bind(int32_t kind, WorkQueue* queue,
                                                             const Handler& handler) {
   return [submit = Prepare(kind, queue, false), handler](const boost::system::error_code& error) {
      submit([handler, error] { handler(error); });
   };
}

ThreadPoolWorkBinder::TransferHandler
ThreadPoolWorkBinderBase::Bind(int32_t kind, WorkQueue* queue, const TransferHandler& handler) {
   return [submit = Prepare(kind, queue, true), handler](const boost::system::error_code& error,
                                                         size_t transferred) {
      submit([handler, error, transferred] { handler(error, transferred); });
   };
}

ThreadPoolWorkBinder::ResolveHandler ThreadPoolWorkBinderBase::Bind(int32_t kind, WorkQueue* queue,
                                                                    const ResolveHandler& handler) {
   using Iterator = boost::asio::ip::basic_resolver_iterator<boost::asio::ip::tcp>;
   return [submit = Prepare(kind, queue, true), handler](const boost::system::error_code& error,
                                                         Iterator results) {
      submit([handler, error, results = std::move(results)] { handler(error, results); });
   };
}

} // namespace Pelion::System
