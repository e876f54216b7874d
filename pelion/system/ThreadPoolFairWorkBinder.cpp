// The fair pool's work binder.
#include "pelion/system/ThreadPoolFairWorkBinder.h"

#include "pelion/system/ThreadPoolFair.h"

#include <memory>
#include <utility>

namespace Pelion::System {

boost::asio::io_context& ThreadPoolFairWorkBinder::GetIoService() {
   return ThreadPoolFair::CheckCurrentThread()->GetIoService();
}

ThreadPoolWorkBinderBase::Submit ThreadPoolFairWorkBinder::Prepare(int32_t kind, WorkQueue* queue,
                                                                   bool) {
   Ref<WorkQueue> target = queue;
   if (!target) {
      target = ThreadPoolFair::CheckCurrentThread()->GetCurrentWorkQueue();
   }
   if (kind == 1) {
      Ref<WorkQueue> completion;
      target->GetCompletionQueue(completion);
      target = completion;
   }
   // Made now, so that it keeps the binding thread's "opId".
   WorkItem* item;
   target->CreateItem(item);
   auto held = std::make_shared<HeldWorkItem>(item);
   return [held](Functor<void> step) {
      if (WorkItem* item = held->Release()) {
         item->callback = std::move(step);
         item->queue->SubmitItem(item);
      }
   };
}

} // namespace Pelion::System
