// The agent's task tracking on the host agent: the publisher fed by the connection's
// property-collector loop with the recent tasks' changes, and the listener bound to it.
#pragma once

#include "qor/common/TaskInfoListener.h"
#include "qor/common/TaskInfoPublisher.h"
#include "qor/csi/kel/hal/KelHalPropertyListener.h"

// Made by the host-agent connection and kept for its life; it runs no collector of its own.
class KelTaskInfoPublisher : public TaskInfoPublisher, public virtual HalTaskPublisher {
public:
   KelTaskInfoPublisher() = default;

   // True at once: the listener loop already feeds the publisher.
   bool Connect() override { return true; }
   // Drops every channel; the waiters get their error callback.
   void Disconnect() override;

   void ProcessUpdates(Pelion::Ref<Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>>
                           objectSet) override;
   // HostCommunication before the connection found its service content.
   void GetFilterSpec(Pelion::Ref<Ostra::Core::PropertyCollector::FilterSpec>& out) override;
   bool WantsPartialUpdates() override { return true; }
   // Reads the task's info from the host agent; a failed read leaves the channel waiting.
   void FetchInfo(TaskInfoChannel& channel) override;
   void SetClientAdapter(KelClientAdapter* adapter) override;
};

// Follows one host-agent task on the connection's publisher; owned through a shared pointer.
class KelTaskInfoListener : public TaskInfoListener {
public:
   // HostCommunication when the connection has no publisher of this kind.
   KelTaskInfoListener();

private:
   explicit KelTaskInfoListener(Pelion::Ref<HalTaskPublisher> held);
   static TaskInfoPublisher* RequireKelPublisher(HalTaskPublisher* held);
};
