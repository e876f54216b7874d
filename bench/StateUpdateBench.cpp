// A master reading and applying 10 000 VM state-update messages from 32 slaves, against the
// same records built in memory and applied through the VM step: reading must not dominate.
#include "bench/BenchApp.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/test/RecordingMsgConnection.h"
#include "qor/csi/kel/inventory/InventoryChangeApplier.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/SendToMaster.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/Waits.h"

#include <benchmark/benchmark.h>

#include <set>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Csi::Notifications::VmStateChange;
using Pelion::Ref;

// Both benchmarks drive the same single master, which MakeMaster resets to a bare list of sender
// hosts before each iteration with the clock paused. One passes ready-made messages to
// ReadStateUpdate, the other passes ready-made records to PostVmChanges, and Report supplies the
// content of both. Each iteration ends with Drain, so the timed span covers the work queued on the
// master and not just the handing over.
constexpr int32_t kSenders = 32;
constexpr int32_t kMessages = 10000;

// The index wraps round the senders, so report 35 comes from host-3. With 10,000 reports the first
// 16 hosts send 313 each and the others 312.
std::string Sender(int32_t i) {
   return "host-" + std::to_string(i % kSenders);
}

// A powered-on report of VM i with its reservations and datastores, as a slave sends it.
Ref<VmStateChange> Report(int32_t i) {
   // Since 16 divides the 32 senders, the VMs of one host share one datastore: report 35, from
   // host-3, lies on ds3 as vm35, and its entry in the datastore map below is ds-3.
   Ref<VmStateChange> change(new VmStateChange("/orfs/volumes/ds" + std::to_string(i % 16) + "/vm" +
                                               std::to_string(i) + "/vm.tpx"));
   change->moId = std::to_string(i);
   change->pwrState = 0;
   change->memRes = Csi::TriState<int64_t>::Of(1024);
   change->cpuRes = Csi::TriState<int64_t>::Of(500);
   change->overhead = 64;
   change->numCpu = 2u;
   change->vmType = 3;
   auto inUse = std::make_shared<Csi::Inventory::DatastoresInUseMap>();
   (*inUse)[std::make_shared<Csi::StringKey>("ds-" + std::to_string(i % 16))] = false;
   change->datastoresInUse = inUse;
   return change;
}

std::set<std::string> SenderHosts() {
   std::set<std::string> hosts;
   for (int32_t i = 0; i < kSenders; ++i) {
      hosts.insert(Sender(i));
   }
   return hosts;
}

// The one master, on its update queue, knowing only the senders' hosts (which its host list
// holds): what an earlier run added leaves with them.
Ref<InventoryManagerImpl> MakeMaster() {
   // Runs once per process, and before the master below is made, so the notifications and the
   // cluster manager are in place by then.
   static const bool started = [] {
      KelTest::ScratchDirectory dir;
      BenchApp::Start(dir);
      Csi::Notifications::Init();
      Ref<InventoryTest::RecordingClusterManager> cluster(
          new InventoryTest::RecordingClusterManager());
      for (const std::string& host : SenderHosts()) {
         cluster->hostNames[host] = host + ".example";
      }
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      return true;
   }();
   (void)started;
   // Created on the first call and shared by every later one, with stub hooks standing for the
   // host agent; start reports success without ever calling its callback.
   static const Ref<InventoryManagerImpl> master = [] {
      Csi::Inventory::HostAgentHooks hooks;
      hooks.createHalObjects = [] {};
      hooks.start = [](KelInvtHost::StateCallback) { return true; };
      hooks.httpProxyPort = [] { return 443; };
      Ref<InventoryManagerImpl> made(new InventoryManagerImpl(hooks));
      Csi::Inventory::SetInventoryChangeApplier(made.Get());
      made->ConnectToHostAgent();
      made->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
      return made;
   }();
   // Removal comes first, so each host is then added afresh. The lock is taken only after
   // RemoveHosts returns and is held across all the adds, until this function returns.
   master->RemoveHosts(SenderHosts());
   QorLocker hold(master->GetLock());
   for (int32_t i = 0; i < kSenders; ++i) {
      master->AddHostLocked(Ref<Csi::Inventory::Host>(new Csi::Inventory::Host(Sender(i))));
   }
   return master;
}

// Posts a marker and waits until it runs; with a queue that works in order, everything posted
// earlier is then finished. The wait also keeps the flag on the stack alive until the marker has
// raised it.
void Drain(InventoryManagerImpl& master) {
   KelTest::ThreadTestFlag done;
   master.Post([&done] { done.Raise(); });
   done.WaitFor();
}

void BM_ReadAndApplyStateUpdates(benchmark::State& state) {
   std::vector<Ref<MsgLib::Msg>> messages;
   std::vector<Ref<MsgTest::RecordingConnection>> senders;
   for (int32_t i = 0; i < kSenders; ++i) {
      senders.push_back(new MsgTest::RecordingConnection());
      senders.back()->SetPeerId(Sender(i));
   }
   // The messages are built once, ahead of the loop, and reused by each iteration, so building
   // them is not timed.
   for (int32_t i = 0; i < kMessages; ++i) {
      messages.push_back(Csi::Inventory::MakeStateUpdateMsg(*Report(i)));
   }
   for (auto _ : state) {
      state.PauseTiming();
      Ref<InventoryManagerImpl> master = MakeMaster();
      state.ResumeTiming();
      for (int32_t i = 0; i < kMessages; ++i) {
         // Message i goes in over the connection whose peer id is Sender(i), keeping each VM with
         // the same host in every iteration.
         master->ReadStateUpdate(senders[size_t(i % kSenders)].Get(), messages[size_t(i)].Get());
      }
      Drain(*master);
   }
   state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_ApplyBuiltRecords(benchmark::State& state) {
   for (auto _ : state) {
      state.PauseTiming();
      Ref<InventoryManagerImpl> master = MakeMaster();
      std::vector<Ref<VmStateChange>> records;
      for (int32_t i = 0; i < kMessages; ++i) {
         records.push_back(Report(i));
         // Report leaves the host unset; here it gets the name that the other benchmark gives the
         // connection as its peer id.
         records.back()->host = Sender(i);
      }
      state.ResumeTiming();
      for (const Ref<VmStateChange>& record : records) {
         // One record per call, not one large batch, to match messages that arrive one at a time.
         master->PostVmChanges({record});
      }
      Drain(*master);
   }
   state.SetItemsProcessed(state.iterations() * kMessages);
}

// Wall time is used because work posted to the master's queue would not show in the CPU time of
// the benchmark's own thread.
BENCHMARK(BM_ReadAndApplyStateUpdates)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApplyBuiltRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Defines main for the whole program and runs the benchmarks registered in every linked source
// file, so there can be only one.
BENCHMARK_MAIN();
