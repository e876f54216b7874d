// The task-info publisher: connection sharing between listeners and the per-task channels.
#include "qor/common/TaskInfoPublisher.h"

#include "gen/nalva/query/PropertyCollector.h"
#include "gen/nalva/query/PropertyCollector/FilterSpec.h"
#include "gen/tovan/Task.h"
#include "ostra/Array.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/system/AddressMutex.h"
#include "qor/common/QorLocker.h"

#include <algorithm>

TaskInfoPublisher::TaskInfoPublisher() : lock(new QorMutex("TaskInfoPublisherLock", 1, false)) {}

TaskInfoPublisher::~TaskInfoPublisher() {
   QorLocker hold(*lock);
   while (!channels.empty()) {
      Pelion::Ref<Ostra::MoRef> task(channels.begin()->second->GetTask());
      RemoveChannel(task.Get(), nullptr);
   }
}

Pelion::Ref<Pelion::Object> TaskInfoPublisher::GetConnection() {
   Pelion::System::NativeMutex* entry = Pelion::System::LockAddressMutex(&connection);
   Pelion::Ref<Pelion::Object> current = connection;
   Pelion::System::UnlockAddressMutex(entry);
   return current;
}

void TaskInfoPublisher::SetConnection(Pelion::Object* newConnection) {
   Pelion::Ref<Pelion::Object> replaced(newConnection);
   Pelion::System::NativeMutex* entry = Pelion::System::LockAddressMutex(&connection);
   std::swap(connection, replaced);
   Pelion::System::UnlockAddressMutex(entry);
   // The old connection goes after the address mutex is released.
}

int32_t TaskInfoPublisher::Acquire() {
   QorLocker hold(*lock);
   if (users != 0) {
      if (!connected) {
         return kNoGeneration;
      }
      ++users;
      return generation;
   }
   if (++pending == 1) {
      // Whatever Connect does, the waiters become users and wake up.
      Pelion::ScopeExit joined([this] {
         users += pending;
         pending = 0;
         lock->Broadcast();
      });
      try {
         connected = Connect();
      } catch (...) {
         // A connect that fails by throwing must not stay counted: it would keep every later
         // caller out.
         --pending;
         connected = false;
         throw;
      }
   } else {
      while (pending != 0) {
         lock->Wait(0);
      }
   }
   if (connected) {
      return generation;
   }
   if (users > 0) {
      --users;
   }
   return kNoGeneration;
}

void TaskInfoPublisher::Release(int32_t released) {
   QorLocker hold(*lock);
   if (released != int32_t(generation) || users <= 0) {
      return;
   }
   if (--users == 0) {
      Disconnect();
   }
}

void TaskInfoPublisher::DisconnectAll(Ostra::MethodFault* fault) {
   while (!channels.empty()) {
      Pelion::Ref<Ostra::MoRef> task(channels.begin()->second->GetTask());
      RemoveChannel(task.Get(), fault);
   }
   unclaimed.clear();
   connected = false;
   ++generation;
   users = 0;
}

Pelion::Ref<TaskInfoChannel> TaskInfoPublisher::CreateChannel(Ostra::MoRef* task) {
   if (!connected) {
      Pelion::Ref<Ostra::Fault::HostNotReachable> fault(new Ostra::Fault::HostNotReachable());
      fault->Throw();
   }
   Pelion::Ref<TaskInfoChannel> channel(new TaskInfoChannel(task));
   channels[task->GetId()] = channel;
   channel->SetConnected();
   return channel;
}

bool TaskInfoPublisher::RemoveChannel(Ostra::MoRef* task, Ostra::MethodFault* fault) {
   auto found = channels.find(task->GetId());
   if (found == channels.end()) {
      return false;
   }
   Pelion::Ref<TaskInfoChannel> channel = found->second;
   channels.erase(found);
   unclaimed.remove(channel);
   channel->NotifyDisconnected(fault);
   return true;
}

void TaskInfoPublisher::FetchInfo(TaskInfoChannel&) {}

bool TaskInfoPublisher::RemoveChannelLocked(Ostra::MoRef* task, Ostra::MethodFault* fault) {
   QorLocker hold(*lock);
   return RemoveChannel(task, fault);
}

Pelion::Ref<TaskInfoChannel> TaskInfoPublisher::GetChannelForListener(Ostra::MoRef* task,
                                                                      int32_t listenerGeneration) {
   QorLocker hold(*lock);
   if (listenerGeneration != int32_t(generation)) {
      return nullptr;
   }
   auto found = channels.find(task->GetId());
   if (found == channels.end()) {
      return CreateChannel(task);
   }
   unclaimed.remove(found->second);
   return found->second;
}

Pelion::Ref<TaskInfoChannel> TaskInfoPublisher::GetChannelForUpdate(Ostra::MoRef* task,
                                                                    bool create) {
   QorLocker hold(*lock);
   auto found = channels.find(task->GetId());
   if (found != channels.end()) {
      return found->second;
   }
   if (!create) {
      return nullptr;
   }
   Pelion::Ref<TaskInfoChannel> channel = CreateChannel(task);
   unclaimed.push_back(channel);
   return channel;
}

Pelion::Ref<Ostra::Core::PropertyCollector::FilterSpec>
TaskInfoPublisher::BuildTaskFilterSpec(Ostra::MoRef* taskManager) {
   using Ostra::Core::PropertyCollector;
   Pelion::Ref<PropertyCollector::PropertySpec> propertySpec(new PropertyCollector::PropertySpec());
   propertySpec->SetTypeProperty(Ostra::GetType<Tovan::Task>()->GetName());
   propertySpec->GetPathSet()->GetElements().emplace_back("info");

   Pelion::Ref<PropertyCollector::TraversalSpec> traversal(new PropertyCollector::TraversalSpec());
   traversal->SetName("traverseTasks");
   traversal->SetTypeProperty(taskManager->GetManagedType()->GetName());
   traversal->SetPath("recentTask");
   traversal->SetSkip(false);

   Pelion::Ref<PropertyCollector::ObjectSpec> objectSpec(new PropertyCollector::ObjectSpec());
   objectSpec->SetObj(taskManager);
   objectSpec->SetSkip(true);
   objectSpec->GetSelectSet()->Append(traversal.Get());

   Pelion::Ref<PropertyCollector::FilterSpec> spec(new PropertyCollector::FilterSpec());
   spec->GetPropSet()->Append(propertySpec.Get());
   spec->GetObjectSet()->Append(objectSpec.Get());
   return spec;
}
