// What the tests of task-info publishing and remote tracking share: a publisher that connects
// as the test says, task references and infos, and publishing an update.
#pragma once

#include "gen/tovan/Task.h"
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "pelion/core/Exception.h"
#include "qor/common/TaskInfoPublisher.h"

#include <atomic>
#include <string>

namespace QorTest {

// Connects as the test says; Disconnect drops every channel, as the host-agent adapter's does.
class TestPublisher : public TaskInfoPublisher {
public:
   bool Connect() override {
      ++connects;
      if (throwOnConnect) {
         throw Pelion::InvalidStateException();
      }
      return connectResult;
   }
   void Disconnect() override {
      ++disconnects;
      DisconnectAll(nullptr);
   }

   bool connectResult = true;
   bool throwOnConnect = false;
   std::atomic<int> connects{0};
   std::atomic<int> disconnects{0};
};

inline Pelion::Ref<Ostra::MoRef> TaskRef(const std::string& id) {
   return Ostra::MoRef::Create(
       static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::Task>()), id);
}

inline Pelion::Ref<Tovan::TaskInfo> Info(Tovan::TaskInfo::State state, int progress = -1) {
   Pelion::Ref<Tovan::TaskInfo> info(new Tovan::TaskInfo());
   info->SetState(state);
   if (progress >= 0) {
      info->SetProgress(progress);
   }
   return info;
}

inline void Publish(TaskInfoPublisher& publisher, Ostra::MoRef* task, Tovan::TaskInfo* info) {
   Pelion::Ref<TaskInfoChannel> channel = publisher.GetChannelForUpdate(task, true);
   channel->SetInfo(info);
   channel->NotifyUpdated();
}

} // namespace QorTest
