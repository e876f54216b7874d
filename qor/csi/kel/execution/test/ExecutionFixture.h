// An execution manager over table fakes: the inventory view, a recording placement manager and
// a cluster manager whose master and slaves record what is sent to them. Ready actions start
// at once on the calling thread; in ExecutionFixture scheduled work items wait on a manual
// clock.
#pragma once

#include "qor/csi/kel/execution/ExecutionManagerImpl.h"
#include "qor/csi/kel/execution/test/FakeExecutionInventory.h"
#include "qor/csi/kel/execution/test/RecordingPlacement.h"

#include "gen/csi/HostInfo.h"
#include "gen/tovan/event/EventEx.h"
#include "ostra/Registration.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/execution/PostHaEvent.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ExecutionTest {

class RecordingRemoteHost : public Csi::Cluster::ClusterManager::RemoteHost {
public:
   explicit RecordingRemoteHost(std::string id) : id(std::move(id)) {}
   void Send(const Pelion::Ref<MsgLib::Msg>& msg) override {
      if (failSends) {
         throw Pelion::IOException("connection lost");
      }
      if (failSendsOther) {
         throw std::runtime_error("stream helper crashed");
      }
      std::lock_guard<std::mutex> hold(mutex);
      sent.push_back(msg);
   }
   const std::string& GetHostId() const override { return id; }
   // The text of each message sent, after its 12 bytes of frame.
   std::vector<std::string> Texts() {
      std::lock_guard<std::mutex> hold(mutex);
      std::vector<std::string> out;
      for (const auto& msg : sent) {
         out.emplace_back(msg->GetBody() + 4, msg->GetBodyLength() - 4);
      }
      return out;
   }

   const std::string id;
   bool failSends = false;
   // A failure from outside the core exception types.
   bool failSendsOther = false;
   std::mutex mutex;
   std::vector<Pelion::Ref<MsgLib::Msg>> sent;
};

class FakeCluster : public CsiTest::NullClusterManager {
public:
   void GetHostId(std::string& out) override { out = hostId; }
   void GetMaster(Pelion::Ref<RemoteHost>& out) override { out = master; }
   // A slave's records here stand for the connection its hello came on.
   bool IsSlaveConnection(MsgConnection* connection) override {
      return slaves.count(connection->GetPeerId()) != 0;
   }
   void GetSlaves(RemoteHostMap& out) override {
      for (const auto& [id, slave] : slaves) {
         out[id] = slave;
      }
   }
   bool GetHostInfo(const std::string& id, Pelion::Ref<Csi::HostInfo>& out) override {
      auto found = hostInfos.find(id);
      if (found == hostInfos.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   bool CheckIfPowerOffFileExists(const std::string& path,
                                  const PowerOffFileCallback& callback) override {
      powerOffChecks.push_back(path);
      if (powerOffStatus < 0) {
         return false;
      }
      callback(path, powerOffStatus);
      return true;
   }
   Pelion::Ref<RecordingRemoteHost> AddSlave(const std::string& id) {
      Pelion::Ref<RecordingRemoteHost> slave(new RecordingRemoteHost(id));
      slaves[id] = slave;
      return slave;
   }

   std::string hostId = "host-1";
   Pelion::Ref<RecordingRemoteHost> master;
   std::map<std::string, Pelion::Ref<RecordingRemoteHost>> slaves;
   std::map<std::string, Pelion::Ref<Csi::HostInfo>> hostInfos;
   // -1: the check cannot start; else the answer given at once.
   int powerOffStatus = 1;
   std::vector<std::string> powerOffChecks;
};

// The manager and its fakes, on the process's own clock and pool.
struct ExecutionWiring {
   ExecutionWiring() {
      Ostra::InitTypes();
      Csi::Notifications::Init();
      Csi::Cluster::ClusterManagerHolder() = cluster;
      Csi::Execution::SetExecutionInventory(inventory);
      manager = new Csi::Execution::ExecutionManagerImpl(
          inventory, placement, cluster,
          [this](const Pelion::Ref<Csi::Execution::CommandAction>& action) {
             started.push_back(action->cfgPath);
             if (onStarted) {
                onStarted(action->cfgPath);
             }
             if (runStartedActions) {
                action->StartAsync();
             }
          });
      Csi::Execution::PublishExecutionManager(manager);
      Csi::Execution::SetBuiltEventSink([this](const Pelion::Ref<Tovan::Event::Event>& event) {
         auto* ex = dynamic_cast<Tovan::Event::EventEx*>(event.Get());
         std::lock_guard<std::mutex> hold(eventMutex);
         events.push_back(ex == nullptr
                              ? std::string("?")
                              : ex->GetEventTypeId() + " " + ex->GetSeverity().GetValue());
      });
   }
   ~ExecutionWiring() {
      inventory->DropTasks();
      Csi::Execution::SetBuiltEventSink(nullptr);
      Csi::Execution::PublishExecutionManager(nullptr);
      Csi::Execution::SetExecutionInventory(nullptr);
      Csi::Cluster::ClusterManagerHolder() = nullptr;
   }

   // Every setting at its default.
   QorTest::StringConfig config{""};
   Pelion::Ref<FakeExecutionInventory> inventory{new FakeExecutionInventory};
   Pelion::Ref<RecordingPlacement> placement{new RecordingPlacement};
   Pelion::Ref<FakeCluster> cluster{new FakeCluster};
   std::vector<std::string> started;
   bool runStartedActions = true;
   // Also told of each start, from the thread that starts it.
   std::function<void(const std::string&)> onStarted;
   std::mutex eventMutex;
   // "<event type id> <severity>" of each event posted.
   std::vector<std::string> events;
   Pelion::Ref<Csi::Execution::ExecutionManagerImpl> manager;
};

struct ManualTime {
   CsiTest::ManualWorkItems work;
};

// The wiring with its timers on the manual clock, which is made first and goes last.
struct ExecutionFixture : ManualTime, ExecutionWiring {};

} // namespace ExecutionTest
