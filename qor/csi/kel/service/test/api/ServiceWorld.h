// The service object in the child of a test: a started application that logs into a scratch
// folder and not to syslog, the notification lists, a fake cluster manager and host-agent
// access, and the real service object made by its start step.
#pragma once

#include "gen/tovan/event/Event.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/service/HostAgentAccess.h"
#include "qor/csi/kel/service/KelServiceImpl.h"
#include "qor/csi/kel/service/test/api/FakeClusterManager.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace KelServiceTest {

using Pelion::Ref;

// Accepts every user (or, when `password` is set, every user with that password) as an
// administrator unless told otherwise; notes its calls.
class FakeHostAgentAccess : public Csi::HostAgentAccess {
public:
   int32_t port = 443;
   bool authenticates = true;
   bool connects = true;
   std::string password;
   std::vector<std::string> calls;

   int32_t GetConnectionPort() override { return port; }
   bool Authenticate(const std::string& userName, const std::string& given, int32_t onPort,
                     bool& isAdmin) override {
      calls.push_back("Authenticate " + userName + " " + std::to_string(onPort));
      isAdmin = true;
      return authenticates && (password.empty() || given == password);
   }
   bool Connect() override {
      calls.push_back("Connect");
      return connects;
   }
};

inline std::string ServiceConfig(const KelTest::ScratchDirectory& dir, const std::string& kel) {
   return dir.Write(
       "kel.cfg",
       "<?xml version=\"1.0\"?>\n<ConfigRoot><log><directory>" + (dir / "log") +
           "</directory><name>t</name><level>verbose</level><outputToConsole>false"
           "</outputToConsole><outputToSyslog>false</outputToSyslog></log><pelion><threadPool>"
           "<catchWorkItemExceptions>true</catchWorkItemExceptions><minThreads>4</minThreads>"
           "<maxThreads>16</maxThreads></threadPool></pelion><kel>" +
           kel + "</kel></ConfigRoot>\n");
}

struct ServiceWorld {
   ServiceWorld() : previousAccess(Csi::SetHostAgentAccess(&access)) {
      Csi::Notifications::Init();
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      EXPECT_TRUE(Csi::CreateKelService());
      service = Csi::GetKelServiceImpl();
   }
   ~ServiceWorld() {
      Csi::Cluster::ClusterManagerHolder() = nullptr;
      Csi::SetHostAgentAccess(previousAccess);
   }

   void SetClusterState(uint32_t state) {
      using Change = Csi::Notifications::ClusterStateChange;
      Csi::Notifications::Notification<Change>::Notify(
          Ref<Csi::Notifications::Notification<Change>>(
              new Csi::Notifications::Notification<Change>(Ref<Change>(new Change(state)))));
   }
   void PostEvent(int32_t key, const std::string& tag) {
      Ref<Tovan::Event::Event> event(new Tovan::Event::Event());
      event->SetKey(key);
      event->SetChangeTag(tag);
      using List = Csi::Notifications::Notification<Tovan::Event::Event>;
      List::Notify(Ref<List>(new List(event)));
   }
   std::vector<int32_t> EventKeys() {
      Ref<Ostra::DataArray<Tovan::Event::Event>> events;
      service->GetEvent(events);
      std::vector<int32_t> keys;
      for (const auto& event : events->GetElements()) {
         keys.push_back(static_cast<Tovan::Event::Event*>(event.Get())->GetKey());
      }
      return keys;
   }
   std::vector<std::string> EventTags() {
      Ref<Ostra::DataArray<Tovan::Event::Event>> events;
      service->GetEvent(events);
      std::vector<std::string> tags;
      for (const auto& event : events->GetElements()) {
         tags.push_back(static_cast<Tovan::Event::Event*>(event.Get())->GetChangeTag().GetValue());
      }
      return tags;
   }

   Ref<FakeClusterManager> cluster{new FakeClusterManager()};
   FakeHostAgentAccess access;
   Csi::HostAgentAccess* const previousAccess;
   Ref<KelServiceImpl> service;
};

// Runs `body` with a service world in a child with a started application.
inline void InServiceChild(const std::function<void(ServiceWorld&)>& body,
                           const std::string& kelConfig = "") {
   KelTest::ScratchDirectory dir;
   const std::string config = ServiceConfig(dir, kelConfig);
   KelTest::ChildResult child = KelTest::RunInChild([&] {
      QorTest::StartApp(config);
      try {
         ServiceWorld world;
         body(world);
      } catch (const std::exception& e) {
         ADD_FAILURE() << "the test body threw " << e.what();
      }
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
   });
   EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status << "\n" << child.output;
}

} // namespace KelServiceTest
