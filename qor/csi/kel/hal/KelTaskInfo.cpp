// Task tracking: recent-task changes from the listener loop into the publisher's channels.
#include "qor/csi/kel/hal/KelTaskInfo.h"

#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate/Kind.h"
#include "gen/tovan/Task.h"
#include "gen/tovan/TaskInfo.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "ostra/nalva/fault/HostNotReachable.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"
#include "qor/csi/kel/service/KelClientAdapter.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace PC = Ostra::Core;

// Feeds task changes from the host agent's property collector into the channels on which task
// listeners wait. A batch is applied change by change, either as a whole "info" or as a single
// "info.x" property, and the touched channels are notified at the end. FetchInfo covers a channel
// that needs its info read directly instead of waiting for a change. A listener can be built only
// on a publisher of this file's kind, and otherwise gets a HostCommunication fault.
constexpr char kTaskInfoName[] = "info";
constexpr char kTaskInfoPrefix[] = "info.";

[[noreturn]] void ThrowTaskHostCommunication() {
   Pelion::Ref<Ostra::Fault::HostCommunication> fault(new Ostra::Fault::HostCommunication());
   throw Ostra::Fault::HostCommunication::Exception(fault.Get());
}

} // namespace

void KelTaskInfoPublisher::Disconnect() {
   // Passes no specific fault to the waiters.
   DisconnectAll(nullptr);
}

void KelTaskInfoPublisher::SetClientAdapter(KelClientAdapter* adapter) {
   SetConnection(adapter);
}

void KelTaskInfoPublisher::GetFilterSpec(Pelion::Ref<PC::PropertyCollector::FilterSpec>& out) {
   Pelion::Ref<Tovan::ServiceInstanceContent> content = HalCnx::Objects().serviceContent;
   // Both the service content and its task manager are needed, because the filter is built around
   // the task manager's reference.
   if (!content || content->GetTaskManager() == nullptr) {
      ThrowTaskHostCommunication();
   }
   out = BuildTaskFilterSpec(content->GetTaskManager());
}

void KelTaskInfoPublisher::ProcessUpdates(
    Pelion::Ref<Ostra::DataArray<PC::PropertyCollector::ObjectUpdate>> objectSet) {
   Ostra::Type* const taskType = Ostra::GetType<Tovan::Task>();
   // Each channel publishes once per batch, however many of its changes the batch holds.
   std::vector<Pelion::Ref<TaskInfoChannel>> touched;
   // Linear search keeps the channels unique and in the order of their first change.
   auto remember = [&touched](const Pelion::Ref<TaskInfoChannel>& channel) {
      if (std::find(touched.begin(), touched.end(), channel) == touched.end()) {
         touched.push_back(channel);
      }
   };
   for (size_t i = 0; objectSet && i < objectSet->GetLength(); ++i) {
      PC::PropertyCollector::ObjectUpdate* update = objectSet->Get(i);
      Ostra::MoRef* task = update->GetObj();
      // Objects of other types are passed over. So is a task leaving the filter: its channel keeps
      // the info it last had and is not notified.
      if (task == nullptr || task->GetManagedType() != taskType ||
          update->GetKind() == PC::PropertyCollector::ObjectUpdate::Kind::leave) {
         continue;
      }
      Ostra::DataArray<PC::PropertyCollector::Change>* changes = update->GetChangeSet();
      for (size_t c = 0; c < changes->GetLength(); ++c) {
         PC::PropertyCollector::Change* change = changes->Get(c);
         const std::string& name = change->GetName().GetText();
         try {
            if (name == kTaskInfoName) {
               // Stays null when the change carries no value, and is then passed on as null; only
               // a value of the wrong type is an error.
               Tovan::TaskInfo* info = nullptr;
               if (Ostra::Any* value = change->GetVal()) {
                  info = dynamic_cast<Tovan::TaskInfo*>(value);
                  if (info == nullptr) {
                     const Ostra::Any& found = *value;
                     // typeid on a reference to a polymorphic object gives its real type, so the
                     // exception names what actually arrived.
                     Pelion::TypeMismatchException::Throw(typeid(Tovan::TaskInfo), typeid(found));
                  }
               }
               Pelion::Ref<TaskInfoChannel> channel = GetChannelForUpdate(task, true);
               if (channel) {
                  channel->SetInfo(info);
                  remember(channel);
               }
            } else if (name.rfind(kTaskInfoPrefix, 0) == 0) {
               // A task seen only in parts has nothing to apply them to: a listener's channel
               // waits for the task's whole info rather than be told of none.
               Pelion::Ref<TaskInfoChannel> channel = GetChannelForUpdate(task, false);
               // The prefix is cut off by length: sizeof counts the terminating zero, so 6 - 1 = 5
               // and "info.state" becomes "state". The channel is remembered for notification only
               // when SetInfoProperty returns true.
               if (channel && channel->SetInfoProperty(name.substr(sizeof(kTaskInfoPrefix) - 1),
                                                       change->GetVal())) {
                  remember(channel);
               }
            }
         } catch (const Ostra::Fault::HostNotReachable::Exception&) {
            // No listener has attached yet: nobody waits for this task.
         }
      }
   }
   // Notified only after the whole batch has been applied, so a waiter sees a task's progress and
   // state from the same batch together.
   for (const Pelion::Ref<TaskInfoChannel>& channel : touched) {
      channel->NotifyUpdated();
   }
}

void KelTaskInfoPublisher::FetchInfo(TaskInfoChannel& channel) {
   Pelion::Ref<Ostra::MoRef> task = channel.GetTask();
   try {
      Pelion::Ref<Tovan::Task> stub;
      HalCnx::MakeStub(task->GetId(), stub);
      Pelion::Ref<Tovan::TaskInfo> info;
      stub->GetInfo(info);
      // While the remote read was under way the listener loop may have delivered newer info. The
      // read result is used only when the channel still has none, and only then is there something
      // to tell.
      if (channel.SetInfoIfNone(info.Get())) {
         channel.NotifyUpdated();
      }
   } catch (const Pelion::Exception& e) {
      HalProxyAccess::LogAt(Pelion::Service::kLogVerbose,
                            "[KelTaskInfoPublisher] Could not read the info of task %1: %2",
                            task->GetId(), e);
   }
}

// Takes the publisher by reference-counted pointer and delegates, so that one reference spans the
// whole construction of the base.
KelTaskInfoListener::KelTaskInfoListener() : KelTaskInfoListener(HalCnx::GetTaskPublisher()) {}

// `held` keeps the publisher alive until the base holds it, should a new connection object
// replace it meanwhile.
KelTaskInfoListener::KelTaskInfoListener(Pelion::Ref<HalTaskPublisher> held)
    : TaskInfoListener(RequireKelPublisher(held.Get())) {}

TaskInfoPublisher* KelTaskInfoListener::RequireKelPublisher(HalTaskPublisher* held) {
   // The cast gives null both for a null publisher and for one of another kind, so the two cases
   // raise the same fault.
   auto* publisher = dynamic_cast<KelTaskInfoPublisher*>(held);
   if (publisher == nullptr) {
      ThrowTaskHostCommunication();
   }
   return publisher;
}
