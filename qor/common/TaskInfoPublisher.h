// The source of task-info updates for one remote server: its per-task channels and the count
// of listeners that use its connection.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/common/TaskInfoChannel.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "gen/nalva/query/Query.h"

// Abstract: the adapter of the remote server connects it, disconnects it and feeds it the
// updates of its filter. The publisher lock is taken before any channel lock.
class TaskInfoPublisher : public Pelion::ObjectImpl {
public:
   static constexpr int32_t kNoGeneration = -1;

   TaskInfoPublisher();

   // A new reference to the adapter's connection, null when it has none.
   virtual Pelion::Ref<Pelion::Object> GetConnection();
   void SetConnection(Pelion::Object* connection);

   // Called under the publisher lock: Connect by the first user, Disconnect when the last
   // one leaves (through DisconnectAll).
   virtual bool Connect() = 0;
   virtual void Disconnect() = 0;
   // The caller holds the publisher lock. Removes every channel with `fault` and makes
   // every listener's generation stale.
   virtual void DisconnectAll(Ostra::MethodFault* fault);
   // The caller holds the publisher lock. HostNotReachable when not connected.
   virtual Pelion::Ref<TaskInfoChannel> CreateChannel(Ostra::MoRef* task);
   // The caller holds the publisher lock. False when the task had no channel.
   virtual bool RemoveChannel(Ostra::MoRef* task, Ostra::MethodFault* fault);
   bool RemoveChannelLocked(Ostra::MoRef* task, Ostra::MethodFault* fault);
   // Called without the lock for a listener's channel that holds no info yet: a task whose
   // whole info came while nobody listened is otherwise known only by its later parts.
   virtual void FetchInfo(TaskInfoChannel& channel);

   // The current generation with one more user, or kNoGeneration when no connection can be
   // had. Concurrent first callers share one Connect.
   int32_t Acquire();
   // Gives a user back; a stale generation is ignored.
   void Release(int32_t generation);

   // Null for a stale generation.
   Pelion::Ref<TaskInfoChannel> GetChannelForListener(Ostra::MoRef* task, int32_t generation);
   // The task's channel; with `create` a missing one is made and kept unclaimed.
   Pelion::Ref<TaskInfoChannel> GetChannelForUpdate(Ostra::MoRef* task, bool create);

   // The filter over the recent tasks of `taskManager` that feeds the publisher.
   static Pelion::Ref<Ostra::Core::PropertyCollector::FilterSpec>
   BuildTaskFilterSpec(Ostra::MoRef* taskManager);

   QorMutex& GetLock() { return *lock; }

protected:
   ~TaskInfoPublisher() override;

private:
   const Pelion::Ref<QorMutex> lock;
   std::map<std::string, Pelion::Ref<TaskInfoChannel>> channels;
   std::list<Pelion::Ref<TaskInfoChannel>> unclaimed;
   int32_t pending = 0;
   bool connected = false;
   uint16_t generation = 0;
   int32_t users = 0;
   Pelion::Ref<Pelion::Object> connection;
};
