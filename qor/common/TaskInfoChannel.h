// One watched remote task: its latest task info, the count of its updates and the waits of
// its listeners.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/system/ScheduledItem.h"
#include "qor/common/QorMutex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Ostra {
class Any;
class MethodFault;
class MoRef;
} // namespace Ostra
namespace Tovan {
class TaskInfo;
}

using TaskInfoUpdateFn = Pelion::Functor<void>;
using TaskInfoErrorFn = Pelion::Functor<void, Ostra::MethodFault*>;

// One wait on a channel. `out` is the waiter's slot and also the wait's key.
struct TaskContext {
   TaskInfoUpdateFn onUpdate;
   TaskInfoErrorFn onError;
   std::shared_ptr<int64_t> knownVersion;
   bool updateInPlace = false;
   Pelion::Ref<Tovan::TaskInfo>* out = nullptr;
   Pelion::Ref<Pelion::System::ScheduledItem> timer;
};

// Waits end exactly once: by an update newer than their known version, by a disconnection or
// by their time-out. Every callback runs in a pool work item, never under the channel lock.
class TaskInfoChannel : public Pelion::ObjectImpl {
public:
   explicit TaskInfoChannel(Ostra::MoRef* task);

   Ostra::MoRef* GetTask() const { return task.Get(); }
   // Tells this channel from an earlier one of the same task, whose versions it does not
   // continue.
   uint64_t GetSerial() const { return serial; }
   uint64_t GetCreated() const { return created; }
   uint64_t GetVersion();
   bool IsConnected();
   // A clone of the latest info, null before the first.
   Pelion::Ref<Tovan::TaskInfo> GetInfo();

   void SetInfo(Tovan::TaskInfo* info);
   bool HasInfo();
   // Sets the info only when there is none yet; true when it did.
   bool SetInfoIfNone(Tovan::TaskInfo* info);
   // Assigns one property of the info (null resets it); false, doing nothing, before the
   // first info or for a property the info does not have.
   bool SetInfoProperty(const std::string& name, Ostra::Any* value);
   // Counts an update and tells the waiters that have not seen it.
   void NotifyUpdated();
   // Marks the channel disconnected and ends every wait with `fault` ("System Error" when
   // null).
   void NotifyDisconnected(Ostra::MethodFault* fault);
   // Called by the publisher once it holds the channel.
   void SetConnected();

   // A second wait on the same slot replaces the first. A time-out below 1 never expires.
   void AddContext(const std::shared_ptr<int64_t>& knownVersion, int32_t timeoutMs,
                   bool updateInPlace, Pelion::Ref<Tovan::TaskInfo>* out,
                   const TaskInfoUpdateFn& onUpdate, const TaskInfoErrorFn& onError);

   // The work items.
   void GetTaskInfoHandleSuccess();
   void GetTaskInfoHandleDisconnect();
   void HandleTimeout(const std::shared_ptr<TaskContext>& context);

private:
   ~TaskInfoChannel() override;

   void PostSuccess();
   void PostDisconnect();

   const Pelion::Ref<QorMutex> lock;
   const Pelion::Ref<Ostra::MoRef> task;
   const uint64_t created;
   const uint64_t serial;
   Pelion::Ref<Tovan::TaskInfo> info;
   uint64_t version = 0;
   bool connected = false;
   Pelion::Ref<Ostra::MethodFault> fault;
   // Keyed by the whole address of the waiter's slot.
   std::map<uintptr_t, std::shared_ptr<TaskContext>> contexts;
};
