// The VM-process watcher on the stand-in library, against the processes of the stand-in host
// agent's running VMs, with the agent's timers on the manual clock.
#include "qor/csi/kel/hal/QixLibraryLoader.h"
#include "qor/csi/kel/hal/TiviqInventory.h"
#include "qor/csi/kel/hal/TiviqSupport.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace HalTest {
namespace {

using Csi::Notifications::TiviqStateChange;
using Csi::Notifications::VmStateChange;

constexpr char kVmA[] = "[ds1] a/a.cfg";
constexpr char kVmB[] = "[ds1] b/b.cfg";
constexpr char kVmC[] = "[ds1] c/c.cfg";

// The inventory's records as the watcher reaches them: each support is kept as the VM record
// keeps it, and the VM pointer is the record's address, never read.
class RecordingTiviqInventory : public TiviqInventory {
public:
   struct Record {
      std::string id;
      std::string moId;
      std::unique_ptr<TiviqSupport> support;
   };

   void Add(const std::string& id, const std::string& moId) {
      records.push_back(std::make_unique<Record>(Record{id, moId, nullptr}));
   }
   bool HasSupport(const std::string& id) { return Find(id)->support != nullptr; }
   std::vector<Ref<VmStateChange>> Queued() {
      std::lock_guard<std::mutex> hold(lock);
      return queued;
   }

   std::vector<std::string> GetLocalVmIds() override {
      std::vector<std::string> ids;
      for (const auto& record : records) {
         ids.push_back(record->id);
      }
      return ids;
   }
   bool ConnectTiviq(const std::string& vmId) override {
      Record* record = Find(vmId);
      if (record == nullptr || record->support) {
         return false;
      }
      record->support = MakeTiviqSupport(reinterpret_cast<Csi::Inventory::Vm*>(record));
      return record->support && record->support->TpxConnect();
   }
   SupportState GetTiviqSupportState(const std::string& vmId) override {
      Record* record = Find(vmId);
      if (record == nullptr || !record->support) {
         return SupportState::None;
      }
      return record->support->IsConnected() ? SupportState::Connected : SupportState::Disconnected;
   }
   void DestroyTiviqSupport(const std::string& vmId) override {
      if (Record* record = Find(vmId)) {
         record->support.reset();
      }
   }
   bool GetVm(Csi::Inventory::Vm* vm, std::string& id, std::string& moId) override {
      for (const auto& record : records) {
         if (reinterpret_cast<Csi::Inventory::Vm*>(record.get()) == vm) {
            id = record->id;
            moId = record->moId;
            return true;
         }
      }
      return false;
   }
   void QueueVmStateChanges(const std::vector<Ref<VmStateChange>>& changes) override {
      std::lock_guard<std::mutex> hold(lock);
      queued.insert(queued.end(), changes.begin(), changes.end());
   }

private:
   Record* Find(const std::string& id) {
      for (const auto& record : records) {
         if (record->id == id) {
            return record.get();
         }
      }
      return nullptr;
   }

   std::vector<std::unique_ptr<Record>> records;
   std::mutex lock;
   std::vector<Ref<VmStateChange>> queued;
};

class TiviqListener : public Csi::Notifications::NotificationHandler<TiviqStateChange>,
                      public Pelion::ObjectImpl {
public:
   bool Handle(const Ref<Csi::Notifications::Notification<TiviqStateChange>>& posted) override {
      for (const Ref<TiviqStateChange>& change : posted->GetChanges()) {
         states.push_back(change->initialized);
      }
      return true;
   }
   std::vector<bool> states;
};

// The stand-in library as the test sees it: its levers, and its counters, which outlive the
// watcher's loadings since the test keeps the library open too.
class QixStandin {
public:
   explicit QixStandin(const std::string& folder)
       : library(dlopen((folder + "/libqix.so").c_str(), RTLD_LAZY)) {
      EXPECT_NE(library, nullptr) << dlerror();
      callCount =
          reinterpret_cast<int64_t (*)(const char*)>(dlsym(library, "QixStandin_CallCount"));
      openConnections =
          reinterpret_cast<int64_t (*)()>(dlsym(library, "QixStandin_OpenConnections"));
      failDisconnectCb =
          reinterpret_cast<void (*)(bool)>(dlsym(library, "QixStandin_FailDisconnectCb"));
   }
   ~QixStandin() { dlclose(library); }

   void* const library;
   int64_t (*callCount)(const char*) = nullptr;
   int64_t (*openConnections)() = nullptr;
   void (*failDisconnectCb)(bool) = nullptr;
};

class TiviqWatcherTest : public HalTestBase {
protected:
   static void SetUpTestSuite() {
      HalTestBase::SetUpTestSuite();
      Csi::Notifications::Init();
   }

   void SetUp() override {
      HalTestBase::SetUp();
      Configure("<kovdMonitorPeriod>5</kovdMonitorPeriod>");
      // Its monitor reads the period.
      Ref<HalCnx> connection(new HalCnx());
      inventory = std::make_shared<RecordingTiviqInventory>();
      inventory->Add(kVmA, "vm-1");
      inventory->Add(kVmB, "vm-2");
      inventory->Add(kVmC, "vm-3");
      SetTiviqInventory(inventory);
      TiviqSupport::Install();
      HalCnx::SetTiviqSupport(true);
      HalCnx::SetTiviqPollTimeout(10000000);
      UseLibrary(QIX_STANDIN_FULL_DIR);
      listener = new TiviqListener();
      Csi::Notifications::Notification<TiviqStateChange>::AddListener(listener.Get());
      standinLibrary = std::make_unique<QixStandin>(QIX_STANDIN_FULL_DIR);
      standinLibrary->failDisconnectCb(false);
   }

   void TearDown() override {
      TiviqSupport::CloseOnHostReconnect();
      EXPECT_EQ(standinLibrary->openConnections(), 0) << "every connection is released";
      standinLibrary->failDisconnectCb(false);
      unsetenv("QIX_STANDIN_PROCESSES");
      Csi::Notifications::Notification<TiviqStateChange>::RemoveListener(listener.Get());
      SetQixLibraryLoader(nullptr);
      SetTiviqInventory(nullptr);
      SetTiviqSupportMaker(nullptr);
      HalCnx::SetTiviqPollTimeout(60000000);
      HalTestBase::TearDown();
   }

   void UseLibrary(const std::string& folder) {
      loader = std::make_unique<DynamicQixLibraryLoader>(folder);
      SetQixLibraryLoader(loader.get());
   }

   // VMs a and b run; the host agent then stops answering and the monitor, one period
   // apart, fails its first two pings.
   void HostAgentGoesAway() {
      StartStandin(HostJson(R"(, "vms": [
            {"name": "a", "cfgPath": "[ds1] a/a.cfg", "power": "poweredOn"},
            {"name": "b", "cfgPath": "[ds1] b/b.cfg", "power": "poweredOn"},
            {"name": "c", "cfgPath": "[ds1] c/c.cfg"}])"));
      setenv("QIX_STANDIN_PROCESSES", (standin->StateDir() + "/vm-processes").c_str(), 1);
      standin->Command("stop");
      EXPECT_FALSE(StartInventory());
      scheduler->Advance(5000000);
      ASSERT_EQ(HalCnx::GetKovdMonitor()->GetFailures(), 2u);
   }

   int64_t Polls() { return standinLibrary->callCount("Poll_Loop"); }

   // Ends the VM's process through the host stand-in and waits, on a pidfd of its own, until
   // the process is gone.
   void KillVm(const std::string& name, const std::string& vmId) {
      std::ifstream file(standin->StateDir() + "/vm-processes");
      long pid = 0;
      for (std::string line; std::getline(file, line);) {
         if (line.size() > vmId.size() &&
             line.compare(line.size() - vmId.size(), vmId.size(), vmId) == 0) {
            pid = std::stol(line);
         }
      }
      ASSERT_GT(pid, 0) << vmId << " has no process";
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
      ASSERT_GE(pidfd, 0);
      EXPECT_EQ(standin->Command("vm-kill " + name), std::vector<std::string>{"ok"});
      pollfd ended{pidfd, POLLIN, 0};
      EXPECT_EQ(poll(&ended, 1, 10000), 1) << "the process of " << vmId << " ended";
      close(pidfd);
   }

   std::shared_ptr<RecordingTiviqInventory> inventory;
   Ref<TiviqListener> listener;
   std::unique_ptr<DynamicQixLibraryLoader> loader;
   std::unique_ptr<QixStandin> standinLibrary;
};

TEST_F(TiviqWatcherTest, TheThirdFailedPingWatchesTheRunningVmsUntilTheHostAgentIsBack) {
   HostAgentGoesAway();
   const int64_t polls = Polls();
   EXPECT_FALSE(log->Contains("InventoryManager vm ")) << "no start before the third failure";

   scheduler->Advance(5000000);
   EXPECT_TRUE(log->Contains("InventoryManager vm [ds1] a/a.cfg connected")) << log->Text();
   EXPECT_TRUE(log->Contains("InventoryManager vm [ds1] b/b.cfg connected"));
   EXPECT_TRUE(log->Contains("InventoryManager vm [ds1] c/c.cfg not connected"));
   EXPECT_TRUE(log->Contains("ConnectCallback TIVIQ_CMD_STATUS_DONE"));
   EXPECT_TRUE(log->Contains("ConnectCallback No running process for [ds1] c/c.cfg."));
   EXPECT_TRUE(log->Contains("[TiviqSupport::TpxConnect] tiviq not connected"));
   EXPECT_TRUE(inventory->HasSupport(kVmA));
   EXPECT_TRUE(inventory->HasSupport(kVmB));
   EXPECT_FALSE(inventory->HasSupport(kVmC));
   EXPECT_EQ(listener->states, std::vector<bool>{true});
   EXPECT_EQ(Polls(), polls + 1) << "the first poll runs at once";

   // The end of a VM's process is an unclean power-off, and the VM loses its support.
   KillVm("a", kVmA);
   scheduler->Advance(10000000);
   const std::vector<Ref<VmStateChange>> queued = inventory->Queued();
   ASSERT_EQ(queued.size(), 1u);
   EXPECT_EQ(queued[0]->id, kVmA);
   EXPECT_EQ(queued[0]->moId, "vm-1");
   ASSERT_TRUE(queued[0]->pwrState.IsSet());
   EXPECT_EQ(queued[0]->pwrState.GetValue(), 1);
   ASSERT_TRUE(queued[0]->cleanPwrOff.HasValue());
   EXPECT_FALSE(queued[0]->cleanPwrOff.GetValue());
   EXPECT_TRUE(log->Contains("DisconnectCallback TIVIQ_CMD_STATUS_ERROR The process of [ds1] "
                             "a/a.cfg ended."))
       << log->Text();
   EXPECT_TRUE(log->Contains("RunOrdbPoll vm [ds1] a/a.cfg not connected"));
   EXPECT_FALSE(inventory->HasSupport(kVmA));
   EXPECT_TRUE(inventory->HasSupport(kVmB));

   // The host agent answers again: every connection goes and the library is closed.
   standin->Command("resume");
   scheduler->Advance(5000000);
   ASSERT_TRUE(KelInvtHost::IsConnected()) << log->Text();
   EXPECT_TRUE(log->Contains("TiviqSupport got kovd connected closing handle."));
   EXPECT_FALSE(inventory->HasSupport(kVmB));
   EXPECT_EQ(standinLibrary->openConnections(), 0);
   const int64_t closedAt = Polls();
   scheduler->Advance(60000000);
   EXPECT_EQ(Polls(), closedAt) << "no poll into the closed library";

   // A start that comes while the host agent answers does nothing.
   log->Clear();
   EXPECT_FALSE(TiviqSupport::StartMonitoring());
   EXPECT_TRUE(log->Contains("Host reconnected"));
   EXPECT_FALSE(log->Contains("InventoryManager vm "));
}

TEST_F(TiviqWatcherTest, WithTheSwitchOffTheLibraryIsNeverLoaded) {
   HalCnx::SetTiviqSupport(false);
   const int64_t loads = standinLibrary->callCount("OrdbPoll_InitAndAlloc");
   HostAgentGoesAway();
   scheduler->Advance(60000000);
   EXPECT_GE(HalCnx::GetKovdMonitor()->GetFailures(), 10u);
   EXPECT_EQ(standinLibrary->callCount("OrdbPoll_InitAndAlloc"), loads);
   EXPECT_FALSE(inventory->HasSupport(kVmA));
}

TEST_F(TiviqWatcherTest, PollingEndsWhenNoVmIsConnectedAndAShortPeriodPollsEverySecond) {
   HalCnx::SetTiviqPollTimeout(0);
   HostAgentGoesAway();
   // Started by hand, so that the polls' times are known.
   ASSERT_TRUE(TiviqSupport::StartMonitoring()) << log->Text();
   scheduler->Advance(0);
   const int64_t polls = Polls();
   scheduler->Advance(999999);
   EXPECT_EQ(Polls(), polls) << "no busy poll at period 0";
   scheduler->Advance(1);
   EXPECT_EQ(Polls(), polls + 1);

   KillVm("a", kVmA);
   KillVm("b", kVmB);
   const int64_t releases = standinLibrary->callCount("OrdbPoll_Release");
   scheduler->Advance(1000000);
   EXPECT_TRUE(log->Contains("RunOrdbPall not in compromized anymore")) << log->Text();
   EXPECT_EQ(standinLibrary->callCount("OrdbPoll_Release"), releases + 1);
   EXPECT_EQ(inventory->Queued().size(), 2u);
   const int64_t ended = Polls();
   scheduler->Advance(10000000);
   EXPECT_EQ(Polls(), ended);

   // The library stays loaded until the host agent is back.
   EXPECT_FALSE(TiviqSupport::StartMonitoring());
   EXPECT_TRUE(log->Contains("Lib qix is already opened"));
}

TEST_F(TiviqWatcherTest, ARunQueuedBeforeACloseNeverPollsAndARestartHasOneChain) {
   HostAgentGoesAway();
   // Started by hand, its first run waits in the queue.
   ASSERT_TRUE(TiviqSupport::StartMonitoring()) << log->Text();
   const int64_t polls = Polls();
   EXPECT_TRUE(TiviqSupport::CloseOnHostReconnect());
   scheduler->Advance(0);
   EXPECT_EQ(Polls(), polls) << "no call into a closed library";

   ASSERT_TRUE(TiviqSupport::StartMonitoring());
   EXPECT_TRUE(TiviqSupport::CloseOnHostReconnect());
   ASSERT_TRUE(TiviqSupport::StartMonitoring());
   scheduler->Advance(0);
   EXPECT_EQ(Polls(), polls + 1) << "the earlier loadings' runs end without a poll";
   scheduler->Advance(9999999);
   EXPECT_EQ(Polls(), polls + 1) << "one poll period apart";
   scheduler->Advance(1);
   EXPECT_EQ(Polls(), polls + 2) << "one chain";
   scheduler->Advance(10000000);
   EXPECT_EQ(Polls(), polls + 3);
}

TEST_F(TiviqWatcherTest, AVmWithoutDisconnectCallbackStaysConnectedAfterItsProcessEnds) {
   standinLibrary->failDisconnectCb(true);
   HostAgentGoesAway();
   scheduler->Advance(5000000);
   EXPECT_TRUE(log->Contains("ConnectCallback Unable to set disconnect callback"));
   EXPECT_TRUE(log->Contains("InventoryManager vm [ds1] a/a.cfg connected")) << log->Text();

   KillVm("a", kVmA);
   scheduler->Advance(10000000);
   // The library no longer reports it, but no error came: it counts as connected.
   EXPECT_TRUE(inventory->HasSupport(kVmA));
   EXPECT_TRUE(inventory->Queued().empty());
   EXPECT_FALSE(log->Contains("RunOrdbPoll vm [ds1] a/a.cfg not connected"));
}

TEST_F(TiviqWatcherTest, AMissingFunctionUndoesTheStart) {
   struct Case {
      const char* name;
      const char* folder;
      const char* logged;
   };
   const Case cases[] = {
       {"no library", "/nonexistent", "InventoryManager dlopen error: /nonexistent/libqix.so"},
       {"no Poll_Loop", QIX_STANDIN_NO_POLL_LOOP_DIR, "InventoryManager dlsym error: "},
       {"no TiviqOnline_GetState", QIX_STANDIN_NO_GET_STATE_DIR,
        "[TiviqSupport::TpxConnect] dlsym error: "},
   };
   HostAgentGoesAway();
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      log->Clear();
      UseLibrary(c.folder);
      EXPECT_FALSE(TiviqSupport::StartMonitoring());
      EXPECT_TRUE(log->Contains(c.logged)) << log->Text();
      EXPECT_EQ(log->Contains("InventoryManager closing library and tpx connections"),
                std::string(c.folder) != "/nonexistent");
      EXPECT_FALSE(inventory->HasSupport(kVmA)) << "the VM being connected loses its support";
      EXPECT_TRUE(listener->states.empty());
   }
   // Nothing stays loaded: the next start connects.
   UseLibrary(QIX_STANDIN_FULL_DIR);
   EXPECT_TRUE(TiviqSupport::StartMonitoring()) << log->Text();
   EXPECT_TRUE(inventory->HasSupport(kVmA));
}

// The daemon's loader finds the library on the loader's search path, which the loader reads
// when a program starts: the test runs itself again with LD_LIBRARY_PATH set.
TEST(TiviqLibrarySearch, TheDefaultLoaderFindsTheLibraryThroughLdLibraryPath) {
   const char* kChildMark = "KEL_TIVIQ_SEARCH_CHILD";
   if (getenv(kChildMark) != nullptr) {
      std::string error;
      void* library = GetQixLibraryLoader().Open("libqix.so", error);
      ASSERT_NE(library, nullptr) << error;
      EXPECT_NE(GetQixLibraryLoader().Lookup(library, "Poll_Loop", error), nullptr) << error;
      GetQixLibraryLoader().Close(library);
      return;
   }
   const std::string filter =
       "--gtest_filter=TiviqLibrarySearch.TheDefaultLoaderFindsTheLibraryThroughLdLibraryPath";
   const std::string searchPath = std::string("LD_LIBRARY_PATH=") + QIX_STANDIN_FULL_DIR;
   const std::string mark = std::string(kChildMark) + "=1";
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      char* const argv[] = {const_cast<char*>("kel_hal_test"), const_cast<char*>(filter.c_str()),
                            nullptr};
      char* const envp[] = {const_cast<char*>(searchPath.c_str()), const_cast<char*>(mark.c_str()),
                            nullptr};
      execve("/proc/self/exe", argv, envp);
      _exit(127);
   }
   int status = -1;
   bool ended = false;
   for (int i = 0; i < 3000 && !ended; ++i) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended) {
         usleep(10000);
      }
   }
   if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
   }
   ASSERT_TRUE(ended) << "the child ran within 30 s";
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace
} // namespace HalTest
