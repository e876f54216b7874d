// The stand-in's VMs beyond power operations: their processes and the "vm-processes" list,
// registration from configuration files, the other operations and their faults, and the
// values the `set` and `ask` commands pin.
#include "gen/tovan/HostSystem/Runtime.h"
#include "gen/tovan/HostSystem/Runtime/GlintResourceRuntimeInfo.h"
#include "gen/tovan/ManagedEntity/Status.h"
#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/VirtualMachine/FaultToleranceState.h"
#include "gen/tovan/fault/AlreadyExists.h"
#include "gen/tovan/fault/TaskInProgress.h"
#include "gen/tovan/vm/ConfigInfo.h"
#include "gen/tovan/vm/ConfigInfo/Files.h"
#include "gen/tovan/vm/ConfigSpec.h"
#include "gen/tovan/vm/GuestInfo.h"
#include "gen/tovan/vm/Message.h"
#include "gen/tovan/vm/QuestionInfo.h"
#include "gen/tovan/vm/QuestionInfo/Choice.h"
#include "gen/tovan/vm/VirtualHardware.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/fault/InvalidArgument.h"
#include "tools/kovd-standin/test/StandinTestFixture.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace KovdStandinTest;

// "<pid> <cfgPath>" lines of the list, by path.
std::map<std::string, pid_t> ListedProcesses(const std::string& stateDir) {
   // A missing or empty file gives an empty map, because the first read fails at once.
   std::map<std::string, pid_t> listed;
   std::ifstream file(stateDir + "/vm-processes");
   pid_t pid = 0;
   std::string path;
   // The pid is read first, then std::ws skips the blank, so the path is the rest of the line with
   // its own blanks: "4711 [ds1] a/a.cfg" gives 4711 and "[ds1] a/a.cfg".
   while (file >> pid && std::getline(file >> std::ws, path)) {
      listed[path] = pid;
   }
   return listed;
}

// Polls `done` for at most five seconds: the VM processes end on the stand-in's own thread.
bool Eventually(const std::function<bool()>& done) {
   // The steady clock keeps the limit at five seconds even if the system time is changed
   // meanwhile.
   const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
   // The condition is tested before the clock, so it runs at least once, and once more after the
   // last sleep.
   while (!done()) {
      if (std::chrono::steady_clock::now() >= end) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
   return true;
}

class StandinVmTest : public StandinTest {
protected:
   Ref<Tovan::VirtualMachine> Vm(const char* id) {
      return Stub<Tovan::VirtualMachine>(Reference<Tovan::VirtualMachine>(id).Get());
   }
   // Follows the task before reading its info, so callers can compare the state with success or
   // error. The state is not checked here, because some tests expect the task to fail.
   Ref<Tovan::TaskInfo> Finished(Ostra::MoRef* task) {
      FollowTask(task);
      Ref<Tovan::TaskInfo> info;
      Stub<Tovan::Task>(task)->GetInfo(info);
      return info;
   }
};

TEST_F(StandinVmTest, RunningVmsHaveListedProcessesThatEndWithTheirVm) {
   Start();
   LoginAsRoot();
   std::map<std::string, pid_t> listed = ListedProcesses(standin->StateDir());
   ASSERT_EQ(listed.size(), 1u);
   // A path that is not listed would be added here with pid 0, which the next check rejects.
   const pid_t a = listed["[ds1] a/a.cfg"];
   ASSERT_GT(a, 0);
   // Signal 0 delivers nothing; it only tells whether the process exists.
   EXPECT_EQ(kill(a, 0), 0);

   Ref<Ostra::MoRef> task;
   Vm("vm-2")->PowerOn(nullptr, task);
   EXPECT_EQ(Finished(task.Get())->GetState(), Tovan::TaskInfo::State::success);
   listed = ListedProcesses(standin->StateDir());
   // This must stay an assertion ahead of the kill below: a missing path would yield pid 0, and
   // kill(0, SIGKILL) hits the test's own process group.
   ASSERT_EQ(listed.count("[ds1] b/b.cfg"), 1u);

   // A process that dies on its own takes its VM down uncleanly.
   ASSERT_EQ(kill(listed["[ds1] b/b.cfg"], SIGKILL), 0);
   // Nothing tells the test that the death was noticed, so the power state is polled. The clean
   // flag is read only after the VM shows as off.
   EXPECT_TRUE(Eventually([&] {
      return Runtime("vm-2")->GetPowerState() == Tovan::VirtualMachine::PowerState::poweredOff;
   }));
   ASSERT_TRUE(Runtime("vm-2")->GetCleanPowerOff().IsSet());
   EXPECT_FALSE(Runtime("vm-2")->GetCleanPowerOff().GetValue());

   // vm-kill ends the process; the list keeps only running VMs.
   ASSERT_EQ(standin->Command("vm-kill a"), std::vector<std::string>{"ok"});
   // A killed process still answers signal 0 until its parent has reaped it, so this waits for the
   // reaping as well.
   EXPECT_TRUE(Eventually([&] { return kill(a, 0) != 0; })) << "process " << a << " lives on";
   EXPECT_TRUE(ListedProcesses(standin->StateDir()).empty());
}

TEST_F(StandinVmTest, ARegisteredConfigurationFileBringsItsVmToAnotherStandin) {
   StartWith(R"({"users": [{"name": "root", "password": "secret", "roles": [-1]}],
      "datastores": [{"name": "ds1", "url": ")" +
             datastore.Path() + R"("}],
      "vms": [{"name": "a", "cfgPath": "[ds1] a/a.cfg", "numCPU": 4},
              {"name": "r", "cfgPath": "[ds1] r/r.cfg", "power": "poweredOn"}]})");
   ASSERT_FALSE(KelTest::ReadFile(datastore / "a/a.cfg").empty());
   stubAdapter->Close(nullptr);
   // A second host on the same datastore takes the VM over from its file.
   StartWith(R"({"users": [{"name": "root", "password": "secret", "roles": [-1]}],
      "datastores": [{"name": "ds1", "url": ")" +
             datastore.Path() + R"("}]})");
   LoginAsRoot();
   Ref<Ostra::DataArray<Ostra::MoRef>> children;
   Ref<Tovan::Folder> root = Stub<Tovan::Folder>(Content()->GetRootFolder());
   // The way to the VM folder goes through the root folder's first child, the datacenter.
   root->GetChildEntity(children);
   Ref<Ostra::MoRef> vmFolder;
   Stub<Tovan::Datacenter>(children->Get(0))->GetVmFolder(vmFolder);
   Ref<Tovan::Folder> folder = Stub<Tovan::Folder>(vmFolder.Get());
   Ref<Ostra::MoRef> task;
   // No name is passed along with the path, so the name "a" checked below has to come from the
   // file.
   folder->RegisterVm("[ds1] a/a.cfg", Pelion::Optional<std::string>(), false, nullptr, nullptr,
                      task);
   Ref<Tovan::TaskInfo> info = Finished(task.Get());
   ASSERT_EQ(info->GetState(), Tovan::TaskInfo::State::success);
   // The pointer refers to info's result, so it must not be used once info has been assigned the
   // next task's info. The cast gives null if the result is something other than an object
   // reference.
   auto* vm = dynamic_cast<Ostra::MoRef*>(info->GetResult());
   ASSERT_NE(vm, nullptr);
   Ref<Tovan::Vm::ConfigInfo> config;
   Stub<Tovan::VirtualMachine>(vm)->GetConfig(config);
   EXPECT_EQ(config->GetName(), "a");
   EXPECT_EQ(config->GetHardware()->GetNumCPU(), 4);
   folder->GetChildEntity(children);
   // Only a is in the folder: r's file lies on the same datastore, but a file there does not
   // register itself.
   EXPECT_EQ(Ids(children.Get()), std::vector<std::string>{vm->GetId()});
   // The configuration gave a no power state, so it was never running and counts as cleanly off.
   EXPECT_TRUE(Runtime(vm->GetId().c_str())->GetCleanPowerOff().GetValue());

   // The host of "r" failed while it ran: here it is off, not cleanly. Its file follows its
   // power here.
   folder->RegisterVm("[ds1] r/r.cfg", Pelion::Optional<std::string>(), false, nullptr, nullptr,
                      task);
   info = Finished(task.Get());
   ASSERT_EQ(info->GetState(), Tovan::TaskInfo::State::success);
   // The id is copied into a string because info is replaced further down while r is still in use.
   const std::string r = dynamic_cast<Ostra::MoRef*>(info->GetResult())->GetId();
   EXPECT_EQ(Runtime(r.c_str())->GetPowerState(), Tovan::VirtualMachine::PowerState::poweredOff);
   ASSERT_TRUE(Runtime(r.c_str())->GetCleanPowerOff().IsSet());
   EXPECT_FALSE(Runtime(r.c_str())->GetCleanPowerOff().GetValue());
   Vm(r.c_str())->PowerOn(nullptr, task);
   ASSERT_EQ(Finished(task.Get())->GetState(), Tovan::TaskInfo::State::success);
   // Terminated, it stopped no more cleanly than on a failed host: its file stays marked
   // running, so the next host to register it sees an unclean power-off too.
   Vm(r.c_str())->Terminate();
   // The contrast is with PowerOff below: Terminate leaves "poweredOn" in the file although the VM
   // is off, while PowerOff writes "poweredOff".
   EXPECT_NE(KelTest::ReadFile(datastore / "r/r.cfg").find("poweredOn"), std::string::npos);
   Vm(r.c_str())->PowerOn(nullptr, task);
   ASSERT_EQ(Finished(task.Get())->GetState(), Tovan::TaskInfo::State::success);
   Vm(r.c_str())->PowerOff(task);
   ASSERT_EQ(Finished(task.Get())->GetState(), Tovan::TaskInfo::State::success);
   EXPECT_NE(KelTest::ReadFile(datastore / "r/r.cfg").find("poweredOff"), std::string::npos);

   // The file's own path names the same VM, kept in the datastore form.
   datastore.Write("c/c.cfg", R"({"name": "c", "cfgPath": "[ds1] c/c.cfg"})");
   // Here the argument is the plain file path below the scratch directory, without "[ds1]".
   folder->RegisterVm(datastore / "c/c.cfg", Pelion::Optional<std::string>(), false, nullptr,
                      nullptr, task);
   info = Finished(task.Get());
   ASSERT_EQ(info->GetState(), Tovan::TaskInfo::State::success);
   vm = dynamic_cast<Ostra::MoRef*>(info->GetResult());
   ASSERT_NE(vm, nullptr);
   Stub<Tovan::VirtualMachine>(vm)->GetConfig(config);
   EXPECT_EQ(*config->GetFiles()->GetVmPathName(), "[ds1] c/c.cfg");

   // A path registered twice, one with no file and one that climbs out of its datastore to a
   // good file end in errors.
   KelTest::ScratchDirectory outside;
   // The file itself is valid, so a refusal can only be due to the path that leads to it.
   outside.Write("b.cfg", R"({"name": "b", "cfgPath": "[ds1] b.cfg"})");
   // Both scratch directories need the same parent for this to reach the file. With the datastore
   // at /tmp/x1 and the other at /tmp/x2, "[ds1] ../x2/b.cfg" leads to /tmp/x2/b.cfg.
   const std::string climbing =
       "[ds1] ../" + std::filesystem::path(outside.Path()).filename().string() + "/b.cfg";
   // VM a was registered by its datastore path, so its plain file path must be recognized as the
   // same VM. A missing file is tried in both forms too, and "[nods]" names a datastore that is
   // not configured.
   const std::pair<std::string, const char*> failures[] = {
       {"[ds1] a/a.cfg", "tovan.fault.AlreadyExists"},
       {datastore / "a/a.cfg", "tovan.fault.AlreadyExists"},
       {datastore / "none/none.cfg", "tovan.fault.NotFound"},
       {"[ds1] none/none.cfg", "tovan.fault.NotFound"},
       {"[nods] a/a.cfg", "tovan.fault.NotFound"},
       {climbing, "tovan.fault.NotFound"},
   };
   for (const auto& [path, fault] : failures) {
      folder->RegisterVm(path, Pelion::Optional<std::string>(), false, nullptr, nullptr, task);
      info = Finished(task.Get());
      EXPECT_EQ(info->GetState(), Tovan::TaskInfo::State::error) << path;
      // Asserted rather than expected, since the next line dereferences the error.
      ASSERT_NE(info->GetError(), nullptr) << path;
      EXPECT_EQ(info->GetError()->GetType()->GetName(), fault) << path;
   }
}

TEST_F(StandinVmTest, ReconfigureScreenshotTerminateAndTheirFaults) {
   Start();
   LoginAsRoot();
   Ref<Tovan::VirtualMachine> a = Vm("vm-1");
   Ref<Tovan::ResourceAllocationInfo> cpu(new Tovan::ResourceAllocationInfo());
   // Only the CPU reservation is set in the spec; the check on memory below shows that fields left
   // out stay as they were.
   cpu->SetReservation(1500);
   Ref<Tovan::Vm::ConfigSpec> spec(new Tovan::Vm::ConfigSpec());
   spec->SetCpuAllocation(cpu.Get());
   Ref<Ostra::MoRef> task;
   // A second operation while the first runs is refused. The first runs for a few tens of
   // milliseconds, which a loaded machine may spend before the second call arrives: then the
   // power-off goes through, and the VM is powered on for another try.
   bool refused = false;
   // The loop ends with the first refusal or after five tries. Repeating the same reconfiguration
   // does no harm, as it sets the same value each time.
   for (int attempt = 0; attempt < 5 && !refused; ++attempt) {
      a->Reconfigure(spec.Get(), task);
      try {
         Ref<Ostra::MoRef> second;
         // The refusal is thrown by the call itself and not reported through a task, so in that
         // case there is no second task to follow.
         a->PowerOff(second);
         ASSERT_EQ(Finished(second.Get())->GetState(), Tovan::TaskInfo::State::success);
         // The next try needs a running VM again, or its PowerOff would fail for another reason
         // than the busy VM.
         a->PowerOn(nullptr, second);
         ASSERT_EQ(Finished(second.Get())->GetState(), Tovan::TaskInfo::State::success);
      } catch (const Tovan::Fault::TaskInProgress::Exception&) {
         refused = true;
      }
      // The first task must succeed whether or not the second call was refused. Following it here
      // also keeps it from overlapping with the next try.
      EXPECT_EQ(Finished(task.Get())->GetState(), Tovan::TaskInfo::State::success);
   }
   EXPECT_TRUE(refused);
   Ref<Tovan::Vm::ConfigInfo> config;
   a->GetConfig(config);
   ASSERT_TRUE(config->GetCpuAllocation()->GetReservation().IsSet());
   EXPECT_EQ(config->GetCpuAllocation()->GetReservation().GetValue(), 1500);
   EXPECT_FALSE(config->GetMemoryAllocation()->GetReservation().IsSet());

   a->CreateScreenshot(task);
   Ref<Tovan::TaskInfo> info = Finished(task.Get());
   ASSERT_EQ(info->GetState(), Tovan::TaskInfo::State::success);
   auto* path = dynamic_cast<Ostra::Primitive<std::string>*>(info->GetResult());
   ASSERT_NE(path, nullptr);
   EXPECT_FALSE(KelTest::ReadFile(path->GetValue()).empty()) << path->GetValue();

   // Terminate hands back no task, so its effect is checked right after the call.
   a->Terminate();
   ASSERT_TRUE(Runtime("vm-1")->GetCleanPowerOff().IsSet());
   EXPECT_FALSE(Runtime("vm-1")->GetCleanPowerOff().GetValue());
   // On a VM that is off, Terminate throws directly, whereas CreateScreenshot below still returns
   // a task and reports its fault there.
   EXPECT_THROW(a->Terminate(), Tovan::Fault::InvalidPowerState::Exception);
   a->CreateScreenshot(task);
   EXPECT_EQ(Finished(task.Get())->GetState(), Tovan::TaskInfo::State::error);
   // Nothing is compared here: the call only has to return without a fault on a VM that is off.
   a->Reload();
   // Both screenshots are in the operation log, once taken or refused, in order.
   std::istringstream operations(KelTest::ReadFile(standin->StateDir() + "/operations"));
   std::vector<std::string> screenshots;
   for (std::string line; std::getline(operations, line);) {
      // The blanks on both sides make the operation's name match as a whole word.
      if (line.find(" createScreenshot ") != std::string::npos) {
         // The outcome is the last word of the line: one ending in " ok" gives "ok", a refused one
         // gives the fault's name.
         screenshots.push_back(line.substr(line.rfind(' ') + 1));
      }
   }
   EXPECT_EQ(screenshots, (std::vector<std::string>{"ok", "tovan.fault.InvalidPowerState"}));
}

TEST_F(StandinVmTest, AnAskedQuestionIsClearedOnlyByAMatchingAnswer) {
   Start();
   LoginAsRoot();
   // A question for an unknown VM is answered with an error line.
   EXPECT_EQ(standin->Command("ask nosuch q1 yes"), std::vector<std::string>{"error no VM nosuch"});
   ASSERT_EQ(standin->Command("ask a q1 yes no"), std::vector<std::string>{"ok"});
   Ref<Tovan::Vm::RuntimeInfo> runtime = Runtime("vm-1");
   ASSERT_NE(runtime->GetQuestion(), nullptr);
   EXPECT_EQ(runtime->GetQuestion()->GetId(), "q1");
   // The words after the question's id are its choices, here "yes" and "no".
   EXPECT_EQ(runtime->GetQuestion()->GetChoice()->GetChoiceInfo()->GetLength(), 2u);
   Ref<Tovan::VirtualMachine> a = Vm("vm-1");
   // First a wrong id, then the right id with a choice that was not offered. Both must leave the
   // question pending, or the valid answer after them would fail.
   EXPECT_THROW(a->Answer("q2", "yes"), Ostra::Fault::InvalidArgument::Exception);
   EXPECT_THROW(a->Answer("q1", "maybe"), Ostra::Fault::InvalidArgument::Exception);
   a->Answer("q1", "no");
   EXPECT_EQ(Runtime("vm-1")->GetQuestion(), nullptr);
   // The same answer is refused the second time, because no question is left for it to match.
   EXPECT_THROW(a->Answer("q1", "no"), Ostra::Fault::InvalidArgument::Exception);
}

TEST_F(StandinVmTest, AQuestionArmedForAPowerOnHoldsItUntilAnswered) {
   Start();
   LoginAsRoot();
   // Armed by name, as for a VM that a failover registers here later; taken by one power-on.
   ASSERT_EQ(standin->Command("ask-at-power-on b q7 msg.uuid.moved 0 1 2"),
             std::vector<std::string>{"ok"});
   Ref<Ostra::MoRef> task;
   // The task must not be followed to its end yet: it cannot finish before the answer, which this
   // same thread gives further down.
   Vm("vm-2")->PowerOn(nullptr, task);
   // The question turns up some time after PowerOn has returned, so it is polled for.
   ASSERT_TRUE(Eventually([&] { return Runtime("vm-2")->GetQuestion() != nullptr; }));
   Ref<Tovan::Vm::QuestionInfo> question = Runtime("vm-2")->GetQuestion();
   EXPECT_EQ(question->GetId(), "q7");
   ASSERT_EQ(question->GetMessage()->GetLength(), 1u);
   // In the command, q7 is the question's id, the next word the message's id, and the remaining 0,
   // 1 and 2 are the three choices.
   EXPECT_EQ(question->GetMessage()->Get(0)->GetId(), "msg.uuid.moved");
   EXPECT_EQ(question->GetChoice()->GetChoiceInfo()->GetLength(), 3u);
   Ref<Tovan::TaskInfo> running;
   Stub<Tovan::Task>(task.Get())->GetInfo(running);
   // Any state but success passes, so it does not matter whether the task counts as queued or
   // running.
   EXPECT_NE(running->GetState(), Tovan::TaskInfo::State::success);
   EXPECT_EQ(Runtime("vm-2")->GetPowerState(), Tovan::VirtualMachine::PowerState::poweredOff);

   // The answer lets the task from the first PowerOn go on; no second power-on is needed.
   Vm("vm-2")->Answer("q7", "2");
   EXPECT_EQ(Finished(task.Get())->GetState(), Tovan::TaskInfo::State::success);
   EXPECT_EQ(Runtime("vm-2")->GetPowerState(), Tovan::VirtualMachine::PowerState::poweredOn);
   EXPECT_EQ(Runtime("vm-2")->GetQuestion(), nullptr);

   // The next power-on asks nothing.
   Vm("vm-2")->PowerOff(task);
   ASSERT_EQ(Finished(task.Get())->GetState(), Tovan::TaskInfo::State::success);
   // Nobody answers this time, so success shows that the armed question was used up.
   Vm("vm-2")->PowerOn(nullptr, task);
   EXPECT_EQ(Finished(task.Get())->GetState(), Tovan::TaskInfo::State::success);
   // Without at least one choice the command is not recognized, and the reply repeats the whole
   // line.
   EXPECT_EQ(
       standin->Command("ask-at-power-on b q8 msg.uuid.moved"),
       std::vector<std::string>{"error unknown command: ask-at-power-on b q8 msg.uuid.moved"});
}

TEST_F(StandinVmTest, SetPinsAScalarAndRecordsItsPath) {
   Start();
   LoginAsRoot();
   // Each command fails for a reason of its own: unknown object, unknown property, a property that
   // is no scalar, a bad enum value, a wrong type, and null for a property that must have a value.
   // The answers are only the beginnings of the expected replies.
   const std::pair<const char*, const char*> refused[] = {
       {"set vm-9 runtime.powerState \"poweredOn\"", "error no object vm-9"},
       {"set vm-1 runtime.nothing 1", "error no scalar property runtime.nothing"},
       {"set vm-1 config.hardware.device 1", "error no scalar property config.hardware.device"},
       {"set vm-1 runtime.faultToleranceState \"flying\"", "error \"flying\" is no"},
       {"set vm-1 runtime.cleanPowerOff 1", "error 1 is no boolean"},
       {"set vm-1 runtime.powerState null", "error runtime.powerState cannot be unset"},
   };
   for (const auto& [command, answer] : refused) {
      const std::vector<std::string> got = standin->Command(command);
      ASSERT_EQ(got.size(), 1u) << command;
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(got[0].rfind(answer, 0), 0u) << command << ": " << got[0];
   }
   // The filter and the first wait come before the change. Passing that wait's version to the
   // second one makes it report what changed since, which is how the pinned value is shown to
   // reach waiting clients.
   Ref<PC::PropertyCollector> collector = FilterVms();
   Ref<PC::PropertyCollector::UpdateSet> first =
       Wait(collector.Get(), Pelion::Optional<std::string>());
   ASSERT_TRUE(first);
   ASSERT_EQ(standin->Command("set vm-2 runtime.powerState \"suspended\""),
             std::vector<std::string>{"ok"});
   Ref<PC::PropertyCollector::UpdateSet> next =
       Wait(collector.Get(), Pelion::Optional<std::string>(first->GetVersion()));
   ASSERT_TRUE(next);
   auto* object = next->GetFilterSet()->Get(0)->GetObjectSet()->Get(0);
   EXPECT_EQ(object->GetObj()->GetId(), "vm-2");
   EXPECT_EQ(object->GetChangeSet()->Get(0)->GetName(), "runtime.powerState");
   // A direct read has to agree with the update the collector delivered.
   EXPECT_EQ(Runtime("vm-2")->GetPowerState(), Tovan::VirtualMachine::PowerState::suspended);

   // Nested records, top-level scalars and strings with blanks.
   ASSERT_EQ(standin->Command("set vm-1 runtime.faultToleranceState \"running\""),
             std::vector<std::string>{"ok"});
   ASSERT_EQ(standin->Command("set vm-1 guestHeartbeatStatus \"yellow\""),
             std::vector<std::string>{"ok"});
   // A VM by its name, as a caller knows it before the host agent gave it an id.
   ASSERT_EQ(standin->Command("set b guest.appHeartbeatStatus \"appStatusRed\""),
             std::vector<std::string>{"ok"});
   // The quotes keep the blank inside the value. From here on vm-1 is named "a b", so the checks
   // below address it by id.
   ASSERT_EQ(standin->Command("set vm-1 name \"a b\""), std::vector<std::string>{"ok"});
   EXPECT_EQ(Runtime("vm-1")->GetFaultToleranceState().GetValue(),
             Tovan::VirtualMachine::FaultToleranceState::running);
   // Starts with a value other than the expected one, so a getter that leaves it untouched is
   // noticed.
   Tovan::ManagedEntity::Status status = Tovan::ManagedEntity::Status::gray;
   Vm("vm-1")->GetGuestHeartbeatStatus(status);
   EXPECT_EQ(status, Tovan::ManagedEntity::Status::yellow);
   std::string name;
   Vm("vm-1")->GetName(name);
   EXPECT_EQ(name, "a b");
   Ref<Tovan::Vm::GuestInfo> guest;
   Vm("vm-2")->GetGuest(guest);
   ASSERT_NE(guest, nullptr);
   EXPECT_EQ(guest->GetAppHeartbeatStatus().GetValue(), "appStatusRed");
   // A record the getter leaves out is made for the pinned field.
   ASSERT_EQ(
       standin->Command("set ha-host runtime.GlintResourceRuntimeInfo.freeForVmCache 1048577"),
       std::vector<std::string>{"ok"});
   Ref<Tovan::HostSystem::Runtime> host;
   Stub<Tovan::HostSystem>(Reference<Tovan::HostSystem>("ha-host").Get())->GetRuntime(host);
   // The record must exist before its field is read; pinning the field is what made it.
   ASSERT_NE(host->GetGlintResourceRuntimeInfo(), nullptr);
   EXPECT_EQ(host->GetGlintResourceRuntimeInfo()->GetFreeForVmCache(), 1048577);
}

} // namespace
