// What the host-agent connection's tests share: the stand-in as the peer, the process's TLS
// contexts trusting the test CA, a configuration of the test's own, and recording listeners.
#pragma once

#include "gen/nalva/query/PropertyCollector/FilterSpec.h"
#include "gen/nalva/query/PropertyCollector/ObjectSpec.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate.h"
#include "gen/nalva/query/PropertyCollector/PropertySpec.h"
#include "gen/nalva/query/PropertyCollector/TraversalSpec.h"
#include "ostra/Registration.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/net/test/StreamTestSupport.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/QorCommon.h"
#include "qor/common/TaskInfoPublisher.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/KelInvtHost.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/KovdStandin.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace HalTest {

using Pelion::Ref;
namespace PC = Ostra::Core;

// Counts what reaches it; `throws` makes each batch fail, `throwsOther` with an exception from
// outside the core types, `throwsForeign` with a value of no exception type.
class RecordingListener : public virtual KelHalPropertyListener, public Pelion::ObjectImpl {
public:
   void
   ProcessUpdates(Ref<Ostra::DataArray<PC::PropertyCollector::ObjectUpdate>> objectSet) override {
      std::lock_guard<std::mutex> hold(lock);
      batches.push_back(objectSet->GetLength());
      if (throws) {
         throw Pelion::InvalidStateException("listener refuses");
      }
      if (throwsOther) {
         throw std::runtime_error("listener crashed");
      }
      if (throwsForeign) {
         throw kForeignThrow;
      }
   }
   void GetFilterSpec(Ref<PC::PropertyCollector::FilterSpec>& out) override { out = MakeSpec(); }
   bool WantsPartialUpdates() override { return false; }
   std::vector<size_t> Batches() {
      std::lock_guard<std::mutex> hold(lock);
      return batches;
   }
   size_t Objects() {
      size_t total = 0;
      for (size_t batch : Batches()) {
         total += batch;
      }
      return total;
   }

   std::atomic<bool> throws{false};
   std::atomic<bool> throwsOther{false};
   // What a library below the agent may throw: no exception class at all.
   std::atomic<bool> throwsForeign{false};
   static constexpr int kForeignThrow = 7;

protected:
   virtual Ref<PC::PropertyCollector::FilterSpec> MakeSpec() = 0;

private:
   std::mutex lock;
   std::vector<size_t> batches;
};

// The VMs' names and power states through the VM folder; `path` replaces the power state.
class VmListener : public RecordingListener {
public:
   explicit VmListener(std::string path = "runtime.powerState") : path(std::move(path)) {}

protected:
   Ref<PC::PropertyCollector::FilterSpec> MakeSpec() override {
      Ref<PC::PropertyCollector::FilterSpec> spec(new PC::PropertyCollector::FilterSpec());
      Ref<PC::PropertyCollector::PropertySpec> props(new PC::PropertyCollector::PropertySpec());
      props->SetTypeProperty(Ostra::TypeName("VirtualMachine"));
      props->GetPathSet()->GetElements().emplace_back("name");
      props->GetPathSet()->GetElements().emplace_back(path);
      spec->GetPropSet()->Append(props.Get());
      Ref<PC::PropertyCollector::TraversalSpec> down(new PC::PropertyCollector::TraversalSpec());
      down->SetTypeProperty(Ostra::TypeName("Folder"));
      down->SetPath(Ostra::PropertyPath("childEntity"));
      Ref<PC::PropertyCollector::ObjectSpec> folder(new PC::PropertyCollector::ObjectSpec());
      folder->SetObj(HalCnx::Objects().vmFolder->GetMoRef());
      folder->SetSkip(true);
      folder->GetSelectSet()->Append(down.Get());
      spec->GetObjectSet()->Append(folder.Get());
      return spec;
   }

private:
   const std::string path;
};

// Stands where the task publisher goes: the recent tasks' filter, and the adapter it is given.
class RecordingPublisher : public virtual HalTaskPublisher, public RecordingListener {
public:
   void SetClientAdapter(KelClientAdapter* adapter) override {
      std::lock_guard<std::mutex> hold(adapterLock);
      hasAdapter = adapter != nullptr;
   }
   bool HasAdapter() {
      std::lock_guard<std::mutex> hold(adapterLock);
      return hasAdapter;
   }

protected:
   Ref<PC::PropertyCollector::FilterSpec> MakeSpec() override {
      return TaskInfoPublisher::BuildTaskFilterSpec(
          HalCnx::Objects().serviceContent->GetTaskManager());
   }

private:
   std::mutex adapterLock;
   bool hasAdapter = false;
};

// Polls `done` until it holds or a generous bound for loopback calls runs out.
template <typename F>
bool Eventually(F done, std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
   const auto end = std::chrono::steady_clock::now() + bound;
   while (!done()) {
      if (std::chrono::steady_clock::now() >= end) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   return true;
}

// A host with an administrator, an operator, three VMs and the agent's rulesets; `extra` is
// more members of the description, with a leading comma.
std::string HostJson(const std::string& extra = "");

// Unregisters the four objects CreateHalObjects() registers, whose listener registry outlives
// a test: a listener left behind adds its filters to every later test's connection.
void UnregisterHalObjects();

class HalTestBase : public Pelion::System::Testing::StreamTest {
protected:
   static void SetUpTestSuite();
   void SetUp() override;
   void TearDown() override;

   // Settings of this test: a configuration text's "kel" members.
   void Configure(const std::string& kelMembers);
   void StartStandin(const std::string& json = HostJson(), const std::string& certFile = "");
   // The stand-in's calls of `method`.
   std::vector<std::string> Calls(const std::string& method);
   // The connect of the inventory; false leaves the log to tell why.
   bool Connect() { return KelInvtHost::Connect(); }
   // The inventory's start: its state callback and the monitor's first, synchronous run;
   // whether that connected.
   bool StartInventory();
   // The states the inventory was told of in this test.
   static std::vector<KelInvtHost::ConnectState> States();

   std::unique_ptr<KelTest::KovdStandin> standin;
   Ref<RecordingPublisher> publisher;
   std::unique_ptr<KelTest::DefaultLogCapture> log;
   // The agent's timers: the monitor's runs and the loop's retries.
   Pelion::System::Testing::ManualClock clock;
   Ref<Pelion::System::Testing::ManualScheduler> scheduler;

private:
   static std::mutex& StatesLock();
   static std::vector<KelInvtHost::ConnectState>& RecordedStates();

   std::unique_ptr<Csi::ScopedWorkItemTarget> target;
   std::optional<QorTest::StringConfig> config;
};

} // namespace HalTest
