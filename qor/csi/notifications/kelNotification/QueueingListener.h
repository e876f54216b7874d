// A listener that does its work on its own work queue instead of the poster's thread.
#pragma once

#include "lib/log/panic.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"
#include "qor/csi/notifications/kelNotification/NotificationLog.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

namespace Csi::Notifications {

// Handle only queues the notification's changes on the queue the owner gave. Each time the
// listener joins or leaves a list its incarnation grows, and a queued notification of an older
// incarnation is dropped when its turn comes; so a listener removed and added again starts
// clean. The incarnation is atomic because Handle, the two hooks and the queued work run on
// different threads.
template <typename T> class QueueingListener : public NotificationHandler<T> {
public:
   // The queue may be null only for a listener that is never notified.
   explicit QueueingListener(Csi::WorkQueue* queue) : queue(queue) {}

   // Queues the changes with the incarnation of this moment; the queued work keeps the
   // listener alive.
   bool Handle(const Pelion::Ref<Notification<T>>& notification) override {
      VERIFY(queue.Get() != nullptr);
      const uint64_t carried = incarnation.load();
      Pelion::Ref<QueueingListener> self(this);
      const typename Notification<T>::Changes changes = notification->GetChanges();
      queue->Enqueue([self, changes, carried] { self->ProcessingCallback(changes, carried); });
      return true;
   }
   void ListenerAdded() override { incarnation.fetch_add(1); }
   void ListenerRemoved() override { incarnation.fetch_add(1); }
   // "<blanks><label> = <value>" lines, the first `indent` blanks deep, then the queue's own
   // dump eight blanks deeper than the first line.
   virtual void Dump(Pelion::Writer& writer, int32_t indent) {
      const std::string blanks(size_t(std::max(indent, 0)), ' ');
      Pelion::Format(writer, "%1%2 = %3\n", blanks, "QueueingListener<change_t>", "object");
      if (!queue) {
         Pelion::Format(writer, "%1    %2 = %3\n", blanks, "_queue", "NULL");
         return;
      }
      Pelion::Format(writer, "%1    %2 = %3\n", blanks, "_queue",
                     static_cast<const void*>(queue.Get()));
      queue->Dump(writer, indent + 8);
   }
   // The owner's processing of one notification's changes, on the queue.
   virtual void ProcessQueuedChanges(const std::vector<Pelion::Ref<T>>& changes) = 0;

protected:
   ~QueueingListener() override = default;

private:
   void ProcessingCallback(const std::vector<Pelion::Ref<T>>& changes, uint64_t carried) {
      const uint64_t current = incarnation.load();
      if (current == carried) {
         ProcessQueuedChanges(changes);
         return;
      }
      Pelion::Service::Logger* logger = GetLogger();
      if (logger->level >= Pelion::Service::kLogInfo) {
         Pelion::Service::Log(logger, Pelion::Service::kLogInfo,
                              "%1 {change_t=%2} Received stale notification. Its incarnation is "
                              "%3, current incarnation is %4",
                              "[QueueingListener::ProcessingCallback]", GetTypeName(typeid(T)),
                              carried, current);
      }
   }

   const Pelion::Ref<Csi::WorkQueue> queue;
   std::atomic<uint64_t> incarnation{0};
};

} // namespace Csi::Notifications
