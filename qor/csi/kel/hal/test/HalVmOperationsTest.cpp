// The VM proxy's operations against the stand-in: each one reaches it, the tasks they hand
// back can be followed to their end, and the guest shutdown gives no task.
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "gen/tovan/VirtualMachine/PowerState.h"
#include "gen/tovan/fault/InvalidPowerState.h"
#include "gen/tovan/host/Capability.h"
#include "gen/tovan/vm/ConfigInfo/Files.h"
#include "gen/tovan/vm/ConfigSpec.h"
#include "ostra/nalva/fault/HostNotReachable.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalVm.h"
#include "qor/csi/kel/hal/KelTaskInfo.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/kel/hal/test/HalVmTestSupport.h"

#include <functional>
#include <memory>

namespace HalVmTest {
namespace {

using State = Tovan::TaskInfo::State;

// vm-1 to vm-6; only "b" (vm-2) is off.
std::string SixVms() {
   std::string vms = R"(, "vms": [)";
   const char* names[] = {"a", "b", "c", "d", "e", "f"};
   for (const char* name : names) {
      const std::string n(name);
      vms += std::string(n == "a" ? "" : ",") + R"({"name": ")" + n + R"(", "cfgPath": "[ds1] )" +
             n + "/" + n + R"(.cfg")" + (n == "b" ? "" : R"(, "power": "poweredOn")") + "}";
   }
   return vms + "]";
}

class HalVmOperationsTest : public HalTest::HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      HalCnx::SetTaskPublisherMaker(
          [] { return Ref<HalTaskPublisher>(new KelTaskInfoPublisher()); });
      Ref<HalCnx> connection(new HalCnx());
   }

   // The call lines of `method` on `target`.
   size_t CallsOn(const std::string& method, const std::string& target) {
      size_t found = 0;
      for (const std::string& line : Calls(method)) {
         found += line.rfind(method + " " + target + " ", 0) == 0 ? 1 : 0;
      }
      return found;
   }

   // Follows `task` on the connection's publisher to its end; null when it does not end in
   // time or the listener fails.
   Ref<Tovan::TaskInfo> FollowToEnd(Ostra::MoRef* task) {
      auto listener = std::make_shared<KelTaskInfoListener>();
      std::mutex lock;
      Ref<Tovan::TaskInfo> ended;
      bool failed = false;
      Ref<TaskInfoChannel> channel;
      Ref<Tovan::TaskInfo> info;
      std::function<void()> listen = [&] {
         listener->Listen(
             task, 0, false, channel, info,
             [&] {
                const State state = info->GetState();
                if (state != State::success && state != State::error) {
                   listen();
                   return;
                }
                std::lock_guard<std::mutex> hold(lock);
                ended = info;
             },
             [&](Ostra::MethodFault*) {
                std::lock_guard<std::mutex> hold(lock);
                failed = true;
             });
      };
      listen();
      const bool done = HalTest::Eventually([&] {
         scheduler->Advance(0);
         std::lock_guard<std::mutex> hold(lock);
         return failed || ended;
      });
      std::lock_guard<std::mutex> hold(lock);
      return done && !failed ? ended : nullptr;
   }

   Ref<HalVm> vm{new HalVm()};
};

TEST_F(HalVmOperationsTest, EachOperationReachesTheHostAgentOnItsVm) {
   StartStandin(HalTest::HostJson(SixVms()));
   ASSERT_TRUE(HalCnx::ConnectAndLogin()) << log->Text();

   Ref<Tovan::Vm::ConfigInfo> config;
   vm->GetConfig("vm-1", config);
   ASSERT_TRUE(config);
   EXPECT_EQ(config->GetName(), "a");
   Ref<Tovan::Vm::RuntimeInfo> runtime;
   vm->GetRuntime("vm-2", runtime);
   ASSERT_TRUE(runtime);
   EXPECT_EQ(runtime->GetPowerState(), Tovan::VirtualMachine::PowerState::poweredOff);
   Ref<Tovan::Vm::StorageInfo> storage;
   vm->GetStorage("vm-1", storage);
   EXPECT_TRUE(storage);
   Ref<Tovan::Vm::Summary> summary;
   vm->GetSummary("vm-1", summary);
   ASSERT_TRUE(summary);
   EXPECT_EQ(summary->GetVm()->GetId(), "vm-1");

   ASSERT_EQ(standin->Command("ask a q1 yes no"), std::vector<std::string>{"ok"});
   vm->AnswerQuestion("vm-1", "q1", "yes");
   vm->Reload("vm-1");
   vm->ShutdownGuest("vm-1");
   vm->Terminate("vm-1");

   Ref<Ostra::MoRef> powerOn, powerOff, reset, screenshot, reconfigure;
   vm->PowerOnAsync("vm-2", powerOn);
   vm->PowerOffAsync("vm-3", powerOff);
   vm->ResetAsync("vm-4", reset);
   vm->CreateScreenshotAsync("vm-5", screenshot);
   Ref<Tovan::Vm::ConfigSpec> spec(new Tovan::Vm::ConfigSpec());
   vm->ReconfigureAsync("vm-6", spec, reconfigure);
   for (const Ref<Ostra::MoRef>& task : {powerOn, powerOff, reset, screenshot, reconfigure}) {
      EXPECT_TRUE(task);
   }

   // Property reads show under their accessors' names.
   struct Expected {
      const char* method;
      const char* target;
   };
   const Expected expected[] = {
       {"GetConfig", "vm-1"},     {"GetRuntime", "vm-2"}, {"GetStorage", "vm-1"},
       {"GetSummary", "vm-1"},    {"answer", "vm-1"},     {"reload", "vm-1"},
       {"shutdownGuest", "vm-1"}, {"terminate", "vm-1"},  {"powerOn", "vm-2"},
       {"powerOff", "vm-3"},      {"reset", "vm-4"},      {"createScreenshot", "vm-5"},
       {"reconfigure", "vm-6"},
   };
   for (const Expected& e : expected) {
      EXPECT_EQ(CallsOn(e.method, e.target), 1u) << e.method;
   }
   // The power-on names no host: the host agent picks its own.
   ASSERT_EQ(Calls("powerOn").size(), 1u);
   EXPECT_NE(Calls("powerOn")[0].find("host=unset"), std::string::npos) << Calls("powerOn")[0];
   EXPECT_NE(Calls("answer")[0].find("questionId=\"q1\""), std::string::npos) << Calls("answer")[0];
}

TEST_F(HalVmOperationsTest, AnUnknownVmOrNoConnectionFailsTheCall) {
   Ref<Tovan::Vm::RuntimeInfo> runtime;
   EXPECT_THROW(vm->GetRuntime("vm-1", runtime), Ostra::Fault::HostNotReachable::Exception);
   Ref<Ostra::MoRef> task;
   EXPECT_THROW(vm->PowerOnAsync("vm-1", task), Ostra::Fault::HostNotReachable::Exception);

   StartStandin();
   ASSERT_TRUE(HalCnx::ConnectAndLogin()) << log->Text();
   EXPECT_THROW(vm->GetRuntime("vm-99", runtime), Ostra::MethodFault::Exception);
   EXPECT_FALSE(runtime);
}

TEST_F(HalVmOperationsTest, APowerOffIsFollowedToSuccessAndAPowerOnOfARunningVmFails) {
   StartStandin();
   ASSERT_TRUE(StartInventory()) << log->Text();
   Ref<Ostra::MoRef> task;
   vm->PowerOffAsync("vm-1", task);
   ASSERT_TRUE(task);
   Ref<Tovan::TaskInfo> info = FollowToEnd(task.Get());
   ASSERT_TRUE(info) << log->Text();
   EXPECT_EQ(info->GetState(), State::success);
   Ref<Tovan::Vm::RuntimeInfo> runtime;
   vm->GetRuntime("vm-1", runtime);
   EXPECT_EQ(runtime->GetPowerState(), Tovan::VirtualMachine::PowerState::poweredOff);

   // "c" is off: power it on, then once more while it runs.
   vm->PowerOnAsync("vm-3", task);
   info = FollowToEnd(task.Get());
   ASSERT_TRUE(info) << log->Text();
   EXPECT_EQ(info->GetState(), State::success);
   vm->PowerOnAsync("vm-3", task);
   info = FollowToEnd(task.Get());
   ASSERT_TRUE(info) << log->Text();
   EXPECT_EQ(info->GetState(), State::error);
   ASSERT_NE(info->GetError(), nullptr);
   EXPECT_EQ(info->GetError()->GetType()->GetName(), "tovan.fault.InvalidPowerState");
}

TEST_F(HalVmOperationsTest, TheGuestShutdownLeavesTheTaskEmptyEvenWhenItFails) {
   StartStandin();
   ASSERT_TRUE(HalCnx::ConnectAndLogin()) << log->Text();
   Ref<Ostra::MoRef> held;
   vm->PowerOnAsync("vm-3", held);
   ASSERT_TRUE(held);
   Ref<Ostra::MoRef> out = held;
   vm->ShutdownGuestAsync("vm-1", out);
   EXPECT_FALSE(out);
   // "b" is off: the host agent refuses, and the task was emptied before.
   out = held;
   EXPECT_THROW(vm->ShutdownGuestAsync("vm-2", out), Tovan::Fault::InvalidPowerState::Exception);
   EXPECT_FALSE(out);
   EXPECT_EQ(CallsOn("shutdownGuest", "vm-1"), 1u);
   EXPECT_EQ(CallsOn("shutdownGuest", "vm-2"), 1u);
}

Ref<Tovan::Vm::ConfigInfo> ConfigAt(const std::string& path) {
   Ref<Tovan::Vm::ConfigInfo> config(new Tovan::Vm::ConfigInfo());
   Ref<Tovan::Vm::ConfigInfo::Files> files(new Tovan::Vm::ConfigInfo::Files());
   files->SetVmPathName(path);
   config->SetFiles(files.Get());
   return config;
}

TEST_F(HalVmOperationsTest, TheOverheadIsAskedOnlyWhenTheHostCapabilityAllowsIt) {
   StartStandin(HalTest::HostJson(
       R"(, "vms": [{"name": "a", "cfgPath": "[ds1] a/a.cfg", "overhead": 123456}])"));
   ASSERT_TRUE(HalCnx::ConnectAndLogin()) << log->Text();
   Ref<HalHost> host(new HalHost());
   HalInstance<HalHost>::Replace(host);
   auto capable = [&](bool supported) {
      Ref<Tovan::Host::Capability> capability(new Tovan::Host::Capability());
      capability->SetCpuMemoryResourceConfigurationSupported(supported);
      host->ProcessUpdates(MakeBatch({VmUpdate("ha-host", PC::ObjectUpdate::Kind::modify,
                                               {{"capability", capability.Get()}})}));
   };
   Ref<Tovan::Vm::ConfigInfo> known = ConfigAt("[ds1] a/a.cfg");

   // No capability seen yet, or one that forbids asking: nothing is asked, nothing set.
   Pelion::Optional<int64_t> overhead;
   vm->QueryOverhead(known.Get(), overhead);
   EXPECT_TRUE(log->Contains("[HalVm] Unable to get host capability")) << log->Text();
   capable(false);
   log->Clear();
   vm->QueryOverhead(known.Get(), overhead);
   capable(true);
   vm->QueryOverhead(nullptr, overhead);
   EXPECT_FALSE(overhead.IsSet());
   EXPECT_TRUE(Calls("queryOverheadEx").empty());
   EXPECT_EQ(log->Text(), "");

   vm->QueryOverhead(known.Get(), overhead);
   ASSERT_TRUE(overhead.IsSet());
   EXPECT_EQ(*overhead, 123456);

   // A fault of the host agent is logged and leaves the value as it was.
   Pelion::Optional<int64_t> untouched;
   vm->QueryOverhead(ConfigAt("[ds1] none.cfg").Get(), untouched);
   EXPECT_FALSE(untouched.IsSet());
   EXPECT_TRUE(log->Contains("[HalVm] Exception "));
   EXPECT_TRUE(log->Contains(" occured while invoking queryOverheadEx")) << log->Text();
   EXPECT_EQ(Calls("queryOverheadEx").size(), 2u);
   HalInstance<HalHost>::Replace(nullptr);
}

} // namespace
} // namespace HalVmTest
