// The three Bind forms that the binders of both pools share.
#include "pelion/system/ThreadPoolWorkBinderBase.h"

#include <utility>

namespace Pelion::System {

// Each handler is moved, never copied: a copy allocates and takes a reference to what the
// handler holds. The wrapper runs once, so it hands its handler on to the work item, which
// destroys it after it ran.

ThreadPoolWorkBinder::Handler ThreadPoolWorkBinderBase::Bind(int32_t kind, WorkQueue* queue,
                                                             Handler handler) {
   return [submit = Prepare(kind, queue, false),
           handler = std::move(handler)](const boost::system::error_code& error) mutable {
      submit([handler = std::move(handler), error] { handler(error); });
   };
}

ThreadPoolWorkBinder::TransferHandler ThreadPoolWorkBinderBase::Bind(int32_t kind, WorkQueue* queue,
                                                                     TransferHandler handler) {
   return [submit = Prepare(kind, queue, true), handler = std::move(handler)](
              const boost::system::error_code& error, size_t transferred) mutable {
      submit([handler = std::move(handler), error, transferred] { handler(error, transferred); });
   };
}

ThreadPoolWorkBinder::ResolveHandler ThreadPoolWorkBinderBase::Bind(int32_t kind, WorkQueue* queue,
                                                                    ResolveHandler handler) {
   using Iterator = boost::asio::ip::basic_resolver_iterator<boost::asio::ip::tcp>;
   return [submit = Prepare(kind, queue, true), handler = std::move(handler)](
              const boost::system::error_code& error, Iterator results) mutable {
      submit([handler = std::move(handler), error, results = std::move(results)] {
         handler(error, results);
      });
   };
}

} // namespace Pelion::System
