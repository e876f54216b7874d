// Two stand-ins over one shared datastore: a VM runs on one host at a time, and each host's
// "operations" file records what it did and refused.
#include "gen/tovan/fault/FileLocked.h"
#include "tools/kovd-standin/test/StandinTestFixture.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <tuple>

namespace {

using namespace KovdStandinTest;

// "<operation> <result>" of each line of the file, after checking the line's time and host.
std::vector<std::string> Operations(const KelTest::KovdStandin& host, const std::string& name,
                                    const std::string& cfgPath) {
   // The path itself holds a blank ("[ds1] a/a.cfg"), so only the first three words are read as
   // words; the rest is cut out by position. A file that can't be opened gives an empty list,
   // which then fails the caller's comparison.
   std::ifstream file(host.StateDir() + "/operations");
   std::vector<std::string> done;
   double last = 0;
   for (std::string line; std::getline(file, line);) {
      std::istringstream words(line);
      std::string seconds, hostName, operation;
      words >> seconds >> hostName >> operation;
      // The time must end in a point and three digits: for "12.345" the size is 6 and the point is
      // at 2, which leaves 4.
      const size_t point = seconds.find('.');
      EXPECT_TRUE(point != std::string::npos && seconds.size() - point == 4) << line;
      // Times may repeat but not go back, so the lines stand in the order the operations happened.
      EXPECT_GE(std::stod(seconds), last) << line;
      last = std::stod(seconds);
      EXPECT_EQ(hostName, name) << line;
      // In "12.345 h1 powerOn [ds1] a/a.cfg ok" the operation is at 10, so the rest starts at 10 +
      // 7 + 1 = 18. Its last blank, at 13, parts the path from the result, which must therefore be
      // a single word.
      const std::string rest = line.substr(line.find(operation) + operation.size() + 1);
      const size_t blank = rest.rfind(' ');
      EXPECT_EQ(rest.substr(0, blank), cfgPath) << line;
      done.push_back(operation + " " + rest.substr(blank + 1));
   }
   return done;
}

std::string HostWith(const std::string& name, const std::string& datastore,
                     const std::string& vms) {
   // The arguments are pasted into the JSON unescaped. `vms` is the inside of the array, so ""
   // means a host without VMs. Giving two hosts the same `datastore` directory is what makes them
   // compete for one lock file.
   return R"({"users": [{"name": "root", "password": "secret", "roles": [-1]}],
      "host": {"name": ")" +
          name + R"("}, "datastores": [{"name": "ds1", "url": ")" + datastore + R"("}], "vms": [)" +
          vms + "]}";
}

class StandinLockTest : public StandinTest {
protected:
   // The other host, h1, runs "a"; the fixture's stand-in is h2, which has no VM.
   void StartBoth() {
      // h1 starts first and with "a" already powered on, so it holds the lock before h2 comes up.
      first = std::make_unique<KelTest::KovdStandin>(
          kProgram, HostWith("h1", datastore.Path(),
                             R"({"name": "a", "cfgPath": "[ds1] a/a.cfg", "power": "poweredOn"})"));
      firstClient = Connect(first.get());
      firstAdapter = AdapterOver(firstClient.Get());
      LoginFirst();
      StartWith(HostWith("h2", datastore.Path(), ""));
      LoginAsRoot();
   }
   void TearDown() override {
      // A test that doesn't call StartBoth leaves these members null, hence the checks. The
      // connections to h1 are closed before its process goes away.
      if (firstAdapter) {
         firstAdapter->Close(nullptr);
      }
      if (firstClient) {
         firstClient->CloseIdleConnections();
      }
      first.reset();
      StandinTest::TearDown();
   }
   // StartBoth needs this for the first session, and the test calls it again after restarting h1's
   // agent.
   void LoginFirst() {
      Ref<Tovan::ServiceInstanceContent> content;
      Stub<Tovan::ServiceInstance>(Reference<Tovan::ServiceInstance>("ServiceInstance").Get(),
                                   firstAdapter.Get())
          ->RetrieveServiceContent(content);
      Ref<Tovan::UserSession> session;
      Stub<Tovan::SessionManager>(content->GetSessionManager(), firstAdapter.Get())
          ->Login("root", "secret", Pelion::Optional<std::string>(), session);
   }
   // The task's end on the host `adapter` reaches; its fault's type name, "" for success.
   std::string Outcome(Ostra::MoRef* task, Ostra::SoapStubAdapter* adapter) {
      // Polls every 10 ms for up to ten seconds. The state is read before the deadline is checked,
      // so a task that ends late in the last pause still counts.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (;;) {
         Ref<Tovan::TaskInfo> info;
         Stub<Tovan::Task>(task, adapter)->GetInfo(info);
         if (info->GetState() == Tovan::TaskInfo::State::success) {
            return "";
         }
         if (info->GetState() == Tovan::TaskInfo::State::error) {
            // Only a lock fault names a file to check; other faults are told apart by the type
            // name alone.
            if (auto* locked = dynamic_cast<Tovan::Fault::FileLocked*>(info->GetError())) {
               EXPECT_EQ(locked->GetFile(), "[ds1] a/a.cfg");
            }
            return info->GetError()->GetDataType()->GetName();
         }
         if (std::chrono::steady_clock::now() >= end) {
            // Matches neither "" nor a fault's name, so a stuck task fails the caller's comparison
            // instead of hanging the test.
            return "unfinished";
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
   }
   // `vm` is an id on the host that `adapter` reaches; the same VM can have another id on the
   // other host.
   std::string PowerOn(const std::string& vm, Ostra::SoapStubAdapter* adapter) {
      Ref<Ostra::MoRef> task;
      Stub<Tovan::VirtualMachine>(Reference<Tovan::VirtualMachine>(vm.c_str()).Get(), adapter)
          ->PowerOn(nullptr, task);
      return Outcome(task.Get(), adapter);
   }
   // Registers h1's VM on h2 as well and returns the id h2 gave it. This is expected to succeed
   // while h1 runs the VM: the lock guards running, not registering.
   std::string RegisterOnSecond() {
      Ref<Ostra::DataArray<Ostra::MoRef>> children;
      Stub<Tovan::Folder>(Content()->GetRootFolder())->GetChildEntity(children);
      Ref<Ostra::MoRef> vmFolder;
      Stub<Tovan::Datacenter>(children->Get(0))->GetVmFolder(vmFolder);
      Ref<Ostra::MoRef> task;
      Stub<Tovan::Folder>(vmFolder.Get())
          ->RegisterVm("[ds1] a/a.cfg", Pelion::Optional<std::string>(), false, nullptr, nullptr,
                       task);
      EXPECT_EQ(Outcome(task.Get(), stubAdapter.Get()), "");
      Ref<Tovan::TaskInfo> info;
      // Outcome gives only the fault's name, so the finished task is read once more for its
      // result, the new VM's reference.
      Stub<Tovan::Task>(task.Get())->GetInfo(info);
      return dynamic_cast<Ostra::MoRef*>(info->GetResult())->GetId();
   }

   std::unique_ptr<KelTest::KovdStandin> first;
   Ref<Pelion::Http::UserAgent> firstClient;
   Ref<Ostra::SoapStubAdapter> firstAdapter;
};

TEST_F(StandinLockTest, AVmRunsOnOneHostAtATime) {
   StartBoth();
   const std::string lock = datastore / "a/.kovd-lock";
   // rfind from position 0 tests for a prefix; the blank after the name ends it, so "h10" would
   // not pass for "h1".
   EXPECT_EQ(KelTest::ReadFile(lock).rfind("h1 ", 0), 0u) << KelTest::ReadFile(lock);
   const std::string onSecond = RegisterOnSecond();
   EXPECT_EQ(PowerOn(onSecond, stubAdapter.Get()), "tovan.fault.FileLocked");
   // A restart of the host agent keeps its running VMs and their locks.
   ASSERT_EQ(first->Command("restart"), std::vector<std::string>{"ok"});
   LoginFirst();
   EXPECT_EQ(PowerOn(onSecond, stubAdapter.Get()), "tovan.fault.FileLocked");

   // Powered off on h1, it is free for h2.
   Ref<Ostra::MoRef> task;
   Stub<Tovan::VirtualMachine>(Reference<Tovan::VirtualMachine>("vm-1").Get(), firstAdapter.Get())
       ->PowerOff(task);
   ASSERT_EQ(Outcome(task.Get(), firstAdapter.Get()), "");
   ASSERT_EQ(PowerOn(onSecond, stubAdapter.Get()), "");
   // The same rule the other way round: h2 now holds the lock, so h1 is refused.
   EXPECT_EQ(PowerOn("vm-1", firstAdapter.Get()), "tovan.fault.FileLocked");

   // h2 dies: its lock is not renewed, and goes stale once ten seconds old. The file is aged
   // rather than waited for.
   standin->Kill();
   // Killing the process leaves the lock file behind, still fresh, so h1 must wait.
   EXPECT_EQ(PowerOn("vm-1", firstAdapter.Get()), "tovan.fault.FileLocked");
   timespec now{};
   clock_gettime(CLOCK_MONOTONIC, &now);
   // With a clock of 5000.7 this writes "h2 4990.000". Dropping the fraction makes the lock 10.7
   // seconds old, so never younger than ten.
   KelTest::WriteFile(lock, "h2 " + std::to_string(now.tv_sec - 10) + ".000\n");
   EXPECT_EQ(PowerOn("vm-1", firstAdapter.Get()), "");
   EXPECT_EQ(KelTest::ReadFile(lock).rfind("h1 ", 0), 0u) << KelTest::ReadFile(lock);

   // The VM's initial powered-on state and the agent's restart add no lines, and the lines written
   // before the restart are expected to survive it.
   EXPECT_EQ(
       Operations(*first, "h1", "[ds1] a/a.cfg"),
       (std::vector<std::string>{"powerOn ok", "powerOff ok", "powerOn tovan.fault.FileLocked",
                                 "powerOn tovan.fault.FileLocked", "powerOn ok"}));
   // h2 is dead by now; its file is read from the state directory it left.
   EXPECT_EQ(Operations(*standin, "h2", "[ds1] a/a.cfg"),
             (std::vector<std::string>{"register ok", "powerOn tovan.fault.FileLocked",
                                       "powerOn tovan.fault.FileLocked", "powerOn ok"}));
}

TEST_F(StandinLockTest, EachOperationAndRefusalIsOneLine) {
   // Without "power" the VM starts powered off, so the first four attempts to bring it down are
   // refused.
   StartWith(HostWith("h1", datastore.Path(), R"({"name": "a", "cfgPath": "[ds1] a/a.cfg"})"));
   LoginAsRoot();
   Ref<Tovan::VirtualMachine> a =
       Stub<Tovan::VirtualMachine>(Reference<Tovan::VirtualMachine>("vm-1").Get());
   Ref<Ostra::MoRef> task;
   a->PowerOff(task);
   EXPECT_EQ(Outcome(task.Get(), stubAdapter.Get()), "tovan.fault.InvalidPowerState");
   // These two calls return no task, so the refusal is thrown by the call itself, unlike PowerOff,
   // whose fault arrives in the task.
   EXPECT_THROW(a->Terminate(), Tovan::Fault::InvalidPowerState::Exception);
   EXPECT_THROW(a->ShutdownGuest(), Tovan::Fault::InvalidPowerState::Exception);
   // This command takes the VM's name, not its id, and answers in plain text, yet the refusal is
   // recorded under the same fault name as the others.
   EXPECT_EQ(standin->Command("vm-kill a"),
             std::vector<std::string>{"error VM a is not powered on"});
   ASSERT_EQ(PowerOn("vm-1", stubAdapter.Get()), "");
   a->Reset(task);
   EXPECT_EQ(Outcome(task.Get(), stubAdapter.Get()), "");
   a->ShutdownGuest();
   // ShutdownGuest can return before the VM is off, so the state is polled; powering on again has
   // to wait for it.
   const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
   while (Runtime("vm-1")->GetPowerState() != Tovan::VirtualMachine::PowerState::poweredOff &&
          std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   ASSERT_EQ(PowerOn("vm-1", stubAdapter.Get()), "");
   a->Terminate();
   ASSERT_EQ(PowerOn("vm-1", stubAdapter.Get()), "");
   ASSERT_EQ(standin->Command("vm-kill a"), std::vector<std::string>{"ok"});
   // Every way down frees the lock.
   EXPECT_EQ(KelTest::ReadFile(datastore / "a/.kovd-lock"), "");
   // The whole list is compared, four refusals and seven successes, so a missing, doubled or
   // misplaced line fails.
   EXPECT_EQ(Operations(*standin, "h1", "[ds1] a/a.cfg"),
             (std::vector<std::string>{"powerOff tovan.fault.InvalidPowerState",
                                       "terminate tovan.fault.InvalidPowerState",
                                       "shutdown tovan.fault.InvalidPowerState",
                                       "kill tovan.fault.InvalidPowerState", "powerOn ok",
                                       "reset ok", "shutdown ok", "powerOn ok", "terminate ok",
                                       "powerOn ok", "kill ok"}));
}

} // namespace
