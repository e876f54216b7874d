// An inventory view from tables, with the host agent's tasks held until the test ends them.
#pragma once

#include "gen/tovan/VirtualMachine.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/execution/ExecutionInventory.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ExecutionTest {

// Answers lookups from maps that a test fills and records the operations asked of the host agent
// as lines of text. An operation that yields a task goes through Started, which remembers its
// text, and the TrackTask that follows joins that text with the callbacks, so a task must be
// tracked before the next one starts. Tests end tasks in the order tracked, and the callbacks run
// on the thread that ends them. The mutex covers the recorded calls, tasks and held steps; the
// public tables and switches are read without it. References to tasks are built like those to VMs.
inline Pelion::Ref<Ostra::MoRef> VmRef(const std::string& id) {
   return Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::VirtualMachine>()), id);
}

class FakeExecutionInventory : public Csi::Execution::ExecutionInventory,
                               public Pelion::ObjectImpl {
public:
   using Vm = Csi::Inventory::Vm;
   using Host = Csi::Inventory::Host;

   struct Task {
      std::string what;
      Tracking tracking;
      TaskSucceeded succeeded;
      TaskFailed failed;
   };

   // A VM known to the inventory; `registered` when on this host.
   Pelion::Ref<Vm> AddVm(const std::string& cfgPath, bool registered) {
      Pelion::Ref<Vm> vm(new Vm(cfgPath));
      // Adding a path again replaces its VM but leaves the registered set alone, so passing false
      // does not unregister a VM added earlier as registered.
      vms[cfgPath] = vm;
      if (registered) {
         this->registered.insert(cfgPath);
      }
      // This is the stored record and not a copy, so what a test changes through it shows in the
      // next lookup.
      return vm;
   }
   Pelion::Ref<Host> AddHost(const std::string& id, int32_t state = 0, int32_t kovdPort = 443) {
      Pelion::Ref<Host> host(new Host(id));
      host->state = state;
      host->kovdPort = kovdPort;
      hosts[id] = host;
      return host;
   }

   std::string GetLocalHostId() override { return localHostId; }
   bool GetVm(const std::string& cfgPath, Pelion::Ref<Vm>& out) override {
      auto found = vms.find(cfgPath);
      if (found == vms.end()) {
         return false;
      }
      // Callers get a copy: a test's later changes to the record need a fresh lookup to be seen,
      // and a caller's own changes do not reach the table. GetHost differs and returns the stored
      // object.
      out = new Vm(*found->second);
      return true;
   }
   bool GetHost(const std::string& hostId, Pelion::Ref<Host>& out) override {
      auto found = hosts.find(hostId);
      if (found == hosts.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   // The hook runs before the registration check and the copy, so it can change the very answer
   // being given. A VM that is not registered leaves the output untouched.
   bool GetRegisteredVm(const std::string& cfgPath, Pelion::Ref<Vm>& out) override {
      ++registeredLookups;
      if (onRegisteredLookup) {
         onRegisteredLookup(cfgPath);
      }
      return registered.count(cfgPath) != 0 && GetVm(cfgPath, out);
   }
   void CalculateSharesPerRsc(double& perVcpu, double& perMb) override {
      // The failure comes before either output is written.
      if (sharesFail) {
         throw Pelion::IOException("no shares");
      }
      perVcpu = 1000;
      perMb = 10;
   }
   // The spec is left as it is; only the returned flag matters, as it tells the action whether to
   // reconfigure the VM.
   bool FlattenShares(const std::string&, double, double, Tovan::Vm::ConfigSpec*) override {
      return sharesChange;
   }
   void ProcessKelPowerOffReport(const std::string& cfgPath) override {
      Call("kelPowerOff " + cfgPath);
   }
   bool IsOnKessaDatastore(const std::string&) override { return false; }
   bool IsOnPlyxDatastore(const std::string&) override { return false; }
   std::string GetDatastorePath(const std::string&) override { return datastorePath; }

   Pelion::Ref<Ostra::MoRef> RegisterVm(const std::string& cfgPath) override {
      return Started("register " + cfgPath);
   }
   void ReloadVmOnHost(const std::string& cfgPath) override { Call("reload " + cfgPath); }
   Pelion::Optional<int32_t> GetVmFtRole(const std::string&) override { return ftRole; }
   bool IsVmCleanlyPoweredOff(const std::string&) override { return cleanlyPoweredOff; }
   Pelion::Ref<Ostra::MoRef> ReconfigureVm(const std::string& cfgPath,
                                           Tovan::Vm::ConfigSpec*) override {
      return Started("reconfigure " + cfgPath);
   }
   Pelion::Ref<Ostra::MoRef> PowerOnVm(const std::string& cfgPath) override {
      return Started("powerOn " + cfgPath);
   }
   void LoadDVPort(const std::string& switchUuid, const std::string& portKey,
                   const std::string& filePath) override {
      Call("loadPort " + switchUuid + " " + portKey + " " + filePath);
   }
   Pelion::Ref<Ostra::MoRef> StartSecondaryOnRemoteHost(const std::string& primary,
                                                        const std::string& secondaryCfgPath,
                                                        const std::string& address, int32_t port,
                                                        const std::string&) override {
      return Started("startSecondary " + primary + " " + secondaryCfgPath + " " + address + ":" +
                     std::to_string(port));
   }
   void AnswerVm(const std::string& cfgPath, const std::string& questionId,
                 const std::string& choiceKey) override {
      Call("answer " + cfgPath + " " + questionId + " " + choiceKey);
   }
   // Held steps run at once, or wait for RunHeldSteps with `holdSteps`.
   Resume HoldOperation() override {
      Call("hold");
      // The switch is read when the resume function is called, not when the operation is held, so
      // a test may set it in between. The function captures the fake and must not outlive it.
      return Resume([this](const Step& step) {
         if (holdSteps) {
            std::lock_guard<std::mutex> hold(mutex);
            heldSteps.push_back(step);
            return;
         }
         step();
      });
   }
   size_t RunHeldSteps() {
      std::vector<Step> steps;
      {
         std::lock_guard<std::mutex> hold(mutex);
         // The steps are taken out under the lock and run without it, because a step may start and
         // track tasks, which lock the same mutex. Steps added meanwhile wait for the next call
         // and are not in the returned count.
         steps.swap(heldSteps);
      }
      for (const Step& step : steps) {
         step();
      }
      return steps.size();
   }
   void TrackTask(Ostra::MoRef*, const Tracking& tracking, const TaskSucceeded& succeeded,
                  const TaskFailed& failed) override {
      std::lock_guard<std::mutex> hold(mutex);
      tasks.push_back({lastStarted, tracking, succeeded, failed});
   }

   // Ends the oldest tracked task.
   bool SucceedTask(Ostra::Any* result = nullptr) {
      // The task leaves the queue before its callback runs with the mutex free. The callback often
      // starts the next operation, and that locks the mutex again.
      Task task = TakeTask();
      return task.succeeded(result);
   }
   bool FailTask(Ostra::MethodFault* fault) {
      Task task = TakeTask();
      return task.failed(fault);
   }
   size_t TaskCount() {
      std::lock_guard<std::mutex> hold(mutex);
      return tasks.size();
   }
   std::string NextTask() {
      std::lock_guard<std::mutex> hold(mutex);
      // An empty string stands for no task, so a comparison in a test fails with a message instead
      // of reading an empty queue.
      return tasks.empty() ? std::string() : tasks.front().what;
   }
   // Forgets the tasks still tracked: their callbacks hold the actions that wait for them.
   void DropTasks() {
      // Declared outside the locked block so that the callbacks, and any actions they held last,
      // are destroyed after the mutex is released.
      std::deque<Task> dropped;
      {
         std::lock_guard<std::mutex> hold(mutex);
         dropped.swap(tasks);
      }
   }
   std::vector<std::string> Calls() {
      std::lock_guard<std::mutex> hold(mutex);
      return calls;
   }

   std::string localHostId = "host-1";
   std::map<std::string, Pelion::Ref<Vm>> vms;
   std::set<std::string> registered;
   std::map<std::string, Pelion::Ref<Host>> hosts;
   bool sharesFail = false;
   bool sharesChange = false;
   bool cleanlyPoweredOff = false;
   Pelion::Optional<int32_t> ftRole;
   std::string datastorePath = "/orfs/volumes/ds1";
   int registeredLookups = 0;
   std::function<void(const std::string&)> onRegisteredLookup;
   bool holdSteps = false;

private:
   void Call(const std::string& what) {
      std::lock_guard<std::mutex> hold(mutex);
      calls.push_back(what);
   }
   Pelion::Ref<Ostra::MoRef> Started(const std::string& what) {
      // Call locks the mutex itself, so it has to return before the lock below is taken;
      // std::mutex is not recursive.
      Call(what);
      std::lock_guard<std::mutex> hold(mutex);
      lastStarted = what;
      // The number is the count of recorded calls, which never shrinks. A reload followed by a
      // power-on gives the power-on task-2.
      return VmRef("task-" + std::to_string(calls.size()));
   }
   // The queue must hold a task, since front and pop_front are undefined on an empty deque.
   Task TakeTask() {
      std::lock_guard<std::mutex> hold(mutex);
      Task task = tasks.front();
      tasks.pop_front();
      return task;
   }

   std::mutex mutex;
   std::vector<std::string> calls;
   std::string lastStarted;
   std::deque<Task> tasks;
   std::vector<Step> heldSteps;
};

} // namespace ExecutionTest
