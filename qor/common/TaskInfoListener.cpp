// Waits of one listener on the channels of its publisher.
#include "qor/common/TaskInfoListener.h"

#include "gen/tovan/TaskInfo.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "qor/common/QorLocker.h"

TaskInfoListener::TaskInfoListener(TaskInfoPublisher* publisher)
    : lock(new QorMutex("TaskInfoListenerLock", 0, false)), generation(publisher->Acquire()),
      publisher(publisher) {}

TaskInfoListener::~TaskInfoListener() {
   if (task) {
      publisher->RemoveChannelLocked(task.Get(), nullptr);
   }
   publisher->Release(generation);
}

void TaskInfoListener::Listen(Ostra::MoRef* listened, int32_t timeoutMs, bool updateInPlace,
                              Pelion::Ref<TaskInfoChannel>& channel,
                              Pelion::Ref<Tovan::TaskInfo>& info, const TaskInfoUpdateFn& onUpdate,
                              const TaskInfoErrorFn& onError) {
   try {
      if (!channel) {
         int32_t held;
         {
            QorLocker hold(*lock);
            held = generation;
         }
         channel = publisher->GetChannelForListener(listened, held);
         if (!channel) {
            held = publisher->Acquire();
            {
               QorLocker hold(*lock);
               generation = held;
            }
            if (held != TaskInfoPublisher::kNoGeneration) {
               channel = publisher->GetChannelForListener(listened, held);
            }
            if (!channel) {
               Pelion::Ref<Ostra::Fault::HostCommunication> fault(
                   new Ostra::Fault::HostCommunication());
               fault->Throw();
            }
         }
      }
   } catch (const Ostra::Fault::HostCommunication::Exception& e) {
      onError(e.GetFault());
      return;
   }
   if (!channel->HasInfo()) {
      publisher->FetchInfo(*channel);
   }

   const std::string taskId = listened->GetId();
   const uint64_t channelSerial = channel->GetSerial();
   auto knownVersion = std::make_shared<int64_t>(0);
   {
      QorLocker hold(*lock);
      task = listened;
      auto known = knownVersions.find(taskId);
      if (known != knownVersions.end() && known->second.channelSerial == channelSerial) {
         *knownVersion = known->second.version;
      }
   }

   // Throws bad_weak_ptr for a listener that is not owned by a shared pointer.
   std::shared_ptr<TaskInfoListener> self = shared_from_this();
   TaskInfoUpdateFn updated = [self, taskId, channelSerial, knownVersion, onUpdate] {
      {
         QorLocker hold(*self->lock);
         self->knownVersions[taskId] = KnownVersion{channelSerial, *knownVersion};
      }
      onUpdate();
   };
   TaskInfoErrorFn failed = [self, onError](Ostra::MethodFault* fault) { onError(fault); };
   channel->AddContext(knownVersion, timeoutMs, updateInPlace, &info, updated, failed);
}

void TaskInfoListener::StopListening() {
   Pelion::Ref<Ostra::MoRef> stopped;
   {
      QorLocker hold(*lock);
      stopped.Swap(task);
   }
   if (stopped) {
      publisher->RemoveChannelLocked(stopped.Get(), nullptr);
   }
}
