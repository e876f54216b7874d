// The fair pool's work binder.
#include "pelion/system/ThreadPoolFairWorkBinder.h"

#include "pelion/system/ThreadPoolFair.h"

#include <memory>

namespace Pelion::System {

namespace {

// The queue the handler runs on, and the item made now so that it keeps the binder's "opId".
std::shared_ptr<HeldWorkItem> PrepareItem(int32_t kind, WorkQueue* queue) {
   Ref<WorkQueue> target = queue;
   if (!target) {
      target = ThreadPoolFair::CheckCurrentThread()->GetCurrentWorkQueue();
   }
   if (kind == 1) {
      Ref<WorkQueue> completion;
      target->GetCompletionQueue(completion);
      target = completion;
   }
   WorkItem* item;
   target->CreateItem(item);
   return std::make_shared<HeldWorkItem>(item);
}

void Submit(WorkItem* item, Functor<void> step) {
   item->callback = std::move(step);
   WorkQueueImpl* queue = item->queue.Get();
   queue->SubmitItem(item);
}

} // namespace

boost::asio::io_context& ThreadPoolFairWorkBinder::GetIoService() {
   return ThreadPoolFair::CheckCurrentThread()->GetIoService();
}

ThreadPoolWorkBinder::Handler ThreadPoolFairWorkBinder::Bind(int32_t kind, WorkQueue* queue,
                                                             const Handler& handler) {
   std::shared_ptr<HeldWorkItem> held = PrepareItem(kind, queue);
   return [held, handler](const boost::system::error_code& error) {
      if (WorkItem* item = held->Release()) {
         Submit(item, [handler, error] { handler(error); });
      }
   };
}

ThreadPoolWorkBinder::TransferHandler
ThreadPoolFairWorkBinder::Bind(int32_t kind, WorkQueue* queue, const TransferHandler& handler) {
   std::shared_ptr<HeldWorkItem> held = PrepareItem(kind, queue);
   return [held, handler](const boost::system::error_code& error, size_t transferred) {
      if (WorkItem* item = held->Release()) {
         Submit(item, [handler, error, transferred] { handler(error, transferred); });
      }
   };
}

ThreadPoolWorkBinder::ResolveHandler ThreadPoolFairWorkBinder::Bind(int32_t kind, WorkQueue* queue,
                                                                    const ResolveHandler& handler) {
   using Iterator = boost::asio::ip::basic_resolver_iterator<boost::asio::ip::tcp>;
   std::shared_ptr<HeldWorkItem> held = PrepareItem(kind, queue);
   return [held, handler](const boost::system::error_code& error, Iterator results) {
      if (WorkItem* item = held->Release()) {
         Submit(item, [handler, error, results] { handler(error, results); });
      }
   };
}

} // namespace Pelion::System
