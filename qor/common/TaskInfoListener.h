// One waiter's view of a task-info publisher: waits on a remote task's channel with callbacks.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/common/TaskInfoPublisher.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Owned through shared pointers: a pending wait keeps its listener alive.
class TaskInfoListener : public std::enable_shared_from_this<TaskInfoListener> {
public:
   explicit TaskInfoListener(TaskInfoPublisher* publisher);
   virtual ~TaskInfoListener();
   TaskInfoListener(const TaskInfoListener&) = delete;
   TaskInfoListener& operator=(const TaskInfoListener&) = delete;

   // Waits for an update of `task` newer than the last one delivered to this listener. An
   // empty `channel` is filled with the task's channel. Without a connection `onError` is
   // called at once (HostCommunication or HostNotReachable); every other callback runs in a
   // pool work item outside all locks.
   void Listen(Ostra::MoRef* task, int32_t timeoutMs, bool updateInPlace,
               Pelion::Ref<TaskInfoChannel>& channel, Pelion::Ref<Tovan::TaskInfo>& info,
               const TaskInfoUpdateFn& onUpdate, const TaskInfoErrorFn& onError);
   // Removes the channel of the task listened to last.
   void StopListening();

   TaskInfoPublisher* GetPublisher() const { return publisher.Get(); }

private:
   struct KnownVersion {
      uint64_t channelSerial = 0;
      int64_t version = 0;
   };

   // Guards the fields below; callbacks of several tasks may run at once.
   const Pelion::Ref<QorMutex> lock;
   // Per task id, the version last delivered and the channel it came from: a new channel of
   // the same task counts again from 0.
   std::map<std::string, KnownVersion> knownVersions;
   int32_t generation;
   const Pelion::Ref<TaskInfoPublisher> publisher;
   Pelion::Ref<Ostra::MoRef> task;
};
