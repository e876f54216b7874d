// A failed host's VMs from the placement manager to the execution manager on 64 hosts and 4000
// VMs at 70% load, against the scheduler alone on a copy of that batch's model, each batch on a
// thread of its own on both sides.
#include "qor/csi/kel/placement/LocalDrmWrapperPlacementEngine.h"
#include "qor/csi/kel/placement/PlacementManagerImpl.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

#include "gen/csi/PlacementRequestEntry.h"
#include "gen/csi/SimpleHostRecommendation.h"
#include "ostra/Array.h"
#include "ostra/Registration.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/File.h"
#include "qor/common/QorConfig.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/StringConfig.h"
#include "qor/lodar/algo/drmAction.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Csi::Placement;
using Pelion::Ref;

// Two benchmarks measure the same failover batch. One drives a PlacementManagerImpl from the
// host's failure to the recommendation; the other builds the batch's model through the engine's
// own steps and times MapVm alone. GeneratedInventory supplies hosts and VMs to both,
// ThreadedItems runs the manager's work items on real threads, and CountingExecution records what
// arrives and when. Both pass their own measured seconds to SetIterationTime, which keeps set-up
// and clean-up out of the figures.
constexpr uint64_t kHostMemMb = 262144;
constexpr uint64_t kHostCpuMhz = 50000;
// Memory reservations of the mix, averaging 70% of a host over 62.5 VMs.
constexpr int64_t kMemMix[] = {1024, 2048, 3072, 4096, 4096, 3072, 2048, 4096};

// Host i's VMs are vm-<n> with n mod hosts = i; host 0 is the failed one.
class GeneratedInventory : public PlacementInventory {
public:
   // Hosts are made first with their full capacity, then each running VM takes its share from its
   // owner. The failed host's VMs take nothing; they are powered off and listed in failedVms.
   GeneratedInventory(int hostCount, int vmCount) {
      for (int h = 0; h < hostCount; ++h) {
         PlacementHost& host = hosts[HostKey(h)];
         host.key = HostKey(h);
         host.version = "7.0.0";
         host.state = h == 0 ? 2 : 0;
         host.unreservedCpu = kHostCpuMhz;
         // Host capacity is kept in bytes here, hence the shift from MB.
         host.unreservedMem = kHostMemMb << 20;
      }
      for (int n = 0; n < vmCount; ++n) {
         PlacementVm vm;
         vm.key = "vm-" + std::to_string(n);
         vm.numVcpus = 1 + n % 4;
         // In MB, unlike memOverhead below, which is in bytes. As 64 is a multiple of 8, all VMs
         // of one host get the same size: the failed host's are n = 0, 64, 128 and so on, each
         // with 1 vCPU and 1024 MB.
         vm.memReservation = kMemMix[n % 8];
         vm.cpuReservation = n % 3 == 0 ? 500 : 0;
         vm.memOverhead = int64_t{64} << 20;
         const std::string host = HostKey(n % hostCount);
         vm.SetHost(host);
         vm.perHostIds[host] = std::to_string(n);
         vm.powerState = n % hostCount == 0 ? PlacementVm::kPoweredOff : PlacementVm::kPoweredOn;
         if (n % hostCount != 0) {
            PlacementHost& owner = hosts[host];
            owner.unreservedCpu -= static_cast<uint64_t>(vm.cpuReservation);
            // The 64 is the overhead in MB, added before the shift to bytes. The amounts are
            // unsigned, so a host's VMs must fit it: at 64 hosts and 4000 VMs the fullest host has
            // 63 VMs of 4096 + 64 MB, or 262080 of its 262144 MB. A larger mix or more VMs needs
            // this sum checked again.
            owner.unreservedMem -= static_cast<uint64_t>(vm.memReservation + 64) << 20;
         } else {
            failedVms.push_back(vm.key);
         }
         vms[vm.key] = vm;
      }
   }

   // Numbers from 0 become names from 1, so the failed host 0 is "host-1".
   static std::string HostKey(int h) { return "host-" + std::to_string(h + 1); }

   // Replaces all three outputs. Only running VMs are grouped, so the failed host has no entry in
   // vmsByHost and its VMs are reached through FindVm.
   void GetHostsAndVms(std::map<std::string, PlacementHost>& outHosts,
                       std::map<std::string, std::vector<PlacementVm>>& vmsByHost,
                       std::map<std::string, std::string>& agentVms) override {
      outHosts = hosts;
      vmsByHost.clear();
      agentVms.clear();
      for (const auto& [key, vm] : vms) {
         if (vm.powerState == PlacementVm::kPoweredOn) {
            // Each running VM must have at least one running host, as begin() is dereferenced
            // without a test.
            vmsByHost[*vm.runningHosts.begin()].push_back(vm);
         }
      }
   }
   void GetHosts(std::vector<PlacementHost>& out) override {
      for (const auto& [key, host] : hosts) {
         out.push_back(host);
      }
   }
   // The local host is "host-2", one that has not failed, so the inventory needs at least two
   // hosts.
   std::string GetLocalHostId() override { return HostKey(1); }
   // Leaves `out` untouched when the key is unknown.
   bool FindVm(const std::string& key, PlacementVm& out) override {
      auto found = vms.find(key);
      if (found == vms.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   bool IsAgentVm(const std::string&) override { return false; }
   int32_t GetRequiredAgentVmCount() override { return 0; }
   // Each VM asked for is compatible with every host, the failed one included, so host state is
   // not filtered here. Hosts are appended to whatever `out` already holds.
   void ComputeCompatMap(const std::set<std::string>& keys, bool,
                         std::map<std::string, std::vector<std::string>>& out) override {
      for (const std::string& key : keys) {
         std::vector<std::string>& all = out[key];
         for (const auto& [host, record] : hosts) {
            all.push_back(host);
         }
      }
   }
   void GetKessaVms(const std::set<std::string>&, std::set<std::string>&) override {}
   void GetFtVms(const std::set<std::string>&, std::set<std::string>&) override {}
   bool IsAnyHostPartitioned() override { return false; }
   void RequestUnprotect(const std::vector<std::string>&) override {}

   std::map<std::string, PlacementHost> hosts;
   std::map<std::string, PlacementVm> vms;
   std::vector<std::string> failedVms;
};

// Notes when the recommendation arrives, on whichever thread brings it.
class CountingExecution : public Pelion::ObjectImpl, public Csi::Execution::ExecutionManager {
public:
   // Runs on a work item's thread, so the count, the time and the flag change together under the
   // mutex that Wait holds while testing. A recommendation of another kind adds no VMs but still
   // ends the wait.
   bool ExecutePlacementRecommendation(Ref<Csi::PlacementRecommendation> recommendation) override {
      auto* simple = dynamic_cast<Csi::SimpleHostRecommendation*>(recommendation.Get());
      std::lock_guard<std::mutex> hold(mutex);
      placed += simple != nullptr ? simple->GetVms()->GetLength() : 0;
      arrived = std::chrono::steady_clock::now();
      done = true;
      signal.notify_all();
      return true;
   }
   // False when nothing arrived within a minute.
   bool Wait() {
      std::unique_lock<std::mutex> hold(mutex);
      // Testing `done` lets a recommendation that came before the wait count, and ignores spurious
      // wake-ups.
      return signal.wait_for(hold, std::chrono::minutes(1), [this] { return done; });
   }
   std::mutex mutex;
   std::condition_variable signal;
   bool done = false;
   size_t placed = 0;
   std::chrono::steady_clock::time_point arrived;
};

// Work items on threads of their own, as the pool runs them side by side; delayed items (the
// periodic evaluation) are dropped. Joins every thread when it goes.
class ThreadedItems : public Pelion::System::WorkQueue, public Pelion::ObjectImpl {
public:
   std::string GetName() const override { return "benchItems"; }
   // The item is copied into its thread, so the caller's functor may go at once. The lock is
   // needed because running items may queue more from their own threads.
   void QueueWork(const Pelion::Functor<void>& item) override {
      std::lock_guard<std::mutex> hold(mutex);
      threads.emplace_back([item] { item(); });
   }
   void ScheduleWork(const Pelion::System::ScheduledCallback&, int64_t,
                     Ref<Pelion::System::ScheduledItem>&) override {}
   // Completions go to this same queue, so they too get threads of their own.
   void GetCompletionQueue(Ref<Pelion::System::WorkQueue>& out) override { out = this; }
   void SubmitItem(Pelion::System::WorkItem*) override {}
   void CreateItem(Pelion::System::WorkItem*&) override {}
   void ReportStats(Pelion::PerfCounter::LwStatsBuilder&) override {}
   // Joins in rounds until no thread is left, since an item may queue another before it ends. Call
   // it from outside the items, as a thread cannot join itself, and before the queue goes, as
   // destroying a std::thread that is still joinable terminates the process.
   void Join() {
      for (;;) {
         std::vector<std::thread> running;
         {
            std::lock_guard<std::mutex> hold(mutex);
            // The threads are taken out under the lock and joined without it; holding it through
            // the joins would block an item in QueueWork and so the join that waits for that item.
            running.swap(threads);
         }
         if (running.empty()) {
            return;
         }
         for (std::thread& thread : running) {
            thread.join();
         }
      }
   }

private:
   std::mutex mutex;
   std::vector<std::thread> threads;
};

// What the benchmark's process reads: a dump directory of its own.
struct BenchSetup {
   // The process id in the path keeps two runs at once from sharing a directory.
   BenchSetup()
       : directory(std::string("/tmp/kel-placement-bench-") + std::to_string(getpid())),
         config("<kel><drmDumpDirectory>" + directory + "</drmDumpDirectory></kel>") {
      Ostra::InitTypes();
   }
   // Removes the directory and all in it. The benchmarks declare their BenchSetup first, so it
   // goes after the managers that were made under its configuration.
   ~BenchSetup() {
      Ref<Pelion::System::File> dumps;
      Pelion::System::GetSystemFactory()->CreateFile(directory, dumps);
      dumps->DeleteDirectoryTree();
   }
   // Must stay ahead of `config`: members are initialised in declaration order, and config's text
   // is built from this string.
   std::string directory;
   QorTest::StringConfig config;
};

// Each iteration gets its own queue, execution and manager, so no state carries over from the last
// failover; the inventory and the list of VMs to place are shared.
void BM_HostFailureToRecommendation(benchmark::State& state) {
   BenchSetup setup;
   GeneratedInventory inventory(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
   PlacementManagerImpl::VmTypeMap toPlace;
   for (const std::string& vm : inventory.failedVms) {
      toPlace[vm] = kVmFailover;
   }
   size_t placed = 0;
   int32_t passes = 0;
   for (auto _ : state) {
      Ref<ThreadedItems> items(new ThreadedItems());
      // Declared after the queue and before the manager, so on leaving the iteration the manager
      // goes first, then this, then the queue.
      Csi::ScopedWorkItemTarget useItems(*items);
      Ref<CountingExecution> execution(new CountingExecution());
      Ref<PlacementManagerImpl> manager(new PlacementManagerImpl(inventory, execution, {}));
      manager->Init();
      manager->HandleClusterState(PlacementManagerImpl::kMaster);
      // Taken once the manager is initialised and master, so neither step is timed.
      const auto start = std::chrono::steady_clock::now();
      // The 2 is the same value the inventory gives the failed host as its state.
      manager->ProcessHostStateChange({{GeneratedInventory::HostKey(0), 2, false, false, false}});
      manager->AddVmToPlace(toPlace);
      if (!execution->Wait()) {
         state.SkipWithError("no recommendation within a minute");
      }
      // Uses the time noted on arrival, not the time now, so this thread's wake-up is not counted.
      state.SetIterationTime(std::chrono::duration<double>(execution->arrived - start).count());
      // Waits for the engine's clean-up as well, so the counts below are read after all the items
      // have ended.
      items->Join();
      placed = execution->placed;
      // The engine is read before the manager leaves the master state; one of another class
      // reports 0 passes.
      auto* engine = dynamic_cast<LocalDrmWrapperPlacementEngine*>(manager->GetEngine(0).Get());
      passes = engine != nullptr ? engine->GetLastBatchRuns() : 0;
      // A fast answer that leaves VMs out is reported as an error and not as a good time; at 64
      // hosts and 4000 VMs, 63 are expected.
      if (placed != toPlace.size()) {
         state.SkipWithError("not every VM of the failed host was placed");
      }
      manager->HandleClusterState(PlacementManagerImpl::kStartup);
   }
   state.counters["passes"] = passes;
   state.counters["placed"] = static_cast<double>(placed);
}

void BM_MapVmOnBatchModel(benchmark::State& state) {
   BenchSetup setup;
   GeneratedInventory inventory(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
   Ref<CountingExecution> execution(new CountingExecution());
   // Serves only as the source of the data source handed to each engine; it is never initialised
   // or made master.
   Ref<PlacementManagerImpl> manager(new PlacementManagerImpl(inventory, execution, {}));
   Ref<Csi::PlacementRequest> request(new Csi::PlacementRequest());
   for (const std::string& vm : inventory.failedVms) {
      Ref<Csi::PlacementRequestEntry> entry(new Csi::PlacementRequestEntry());
      entry->SetTypeProperty("VmFailover");
      // The entry carries the VM's inventory key, such as "vm-64", in its configuration path.
      entry->SetVmCfgPath(vm);
      request->GetEntries()->Append(entry.Get());
   }
   size_t placed = 0;
   for (auto _ : state) {
      // Only MapVm is timed. The model is built, placed and torn down on a thread of its own,
      // as the engine's batch is on the benchmark above: built on the main thread's heap, the
      // same model is placed a fifth faster, which is no cost of the path.
      std::chrono::steady_clock::duration mapTime{};
      // Everything the lambda makes is also destroyed on this thread before join returns, so runs
      // do not overlap and the captured results can be read afterwards.
      std::thread([&] {
         // The batch's model, built as the engine builds it, fresh for each run.
         Ref<LocalDrmWrapperPlacementEngine> engine(new LocalDrmWrapperPlacementEngine(
             new Csi::PlacementEngineSpec(), manager->GetDataSource(), {}));
         Ref<Lodar::DrmSpi> spi = engine->CreateAlgorithmContext();
         uint64_t next = 2000000;
         LocalDrmWrapperPlacementEngine::HostIndex hosts;
         // The hosts and running VMs go in first; the VMs to place are filtered from the request
         // and added to that snapshot afterwards, with the host index and id counter passed on
         // from here.
         engine->ConstructClusterSnapshot(*spi, next, hosts);
         NotPlacedList notPlaced;
         LocalDrmWrapperPlacementEngine::VmList toPowerOn;
         LocalDrmWrapperPlacementEngine::VmTypes types;
         LocalDrmWrapperPlacementEngine::AgentVmFlags agents;
         engine->FilterPlacementRequests(*spi, {request}, true, {}, notPlaced, toPowerOn, types,
                                         agents);
         LocalDrmWrapperPlacementEngine::DrmVmList added;
         engine->AddToBePlacedVmsToSnapshot(*spi, toPowerOn, types, hosts, agents, next, notPlaced,
                                            added);
         // An unchecked cast: the context's module has to be a DrmRebalanceModule.
         auto& module = static_cast<Lodar::DrmRebalanceModule&>(*spi->_module);
         // Has to be set before MapVm is called, and on each run, as the module is made afresh.
         module._clusterConfig->_options->_boolOpts[Lodar::kOptPower].value = false;
         Lodar::DrmInitPlaceGroupList groups;
         // One group for each VM that was added, so a VM filtered out above is not offered to
         // MapVm.
         for (const Ref<Lodar::DrmVm>& vm : added) {
            Ref<Lodar::DrmInitPlaceGroup> group(new Lodar::DrmInitPlaceGroup());
            Ref<Lodar::DrmInitPlaceVm> item(new Lodar::DrmInitPlaceVm(vm));
            item->_vmId = vm->GetId();
            group->AddVm(item);
            groups.push_back(group);
         }
         Lodar::DrmRecommendationList recommendations;
         Lodar::DrmFaultMap faults;
         const auto start = std::chrono::steady_clock::now();
         Lodar::MapVm(module, groups, 2, recommendations, faults);
         mapTime = std::chrono::steady_clock::now() - start;
         Lodar::DrmActionList places;
         Lodar::GetActionsOfType(recommendations, Lodar::kDrmActionInitPlace, places);
         // Counts VMs given a host, not recommendations; the counter shows the last run's number.
         placed = places.size();
         // Clears the module's link back to the spi before the references go, as
         // PlacementCluster's destructor does.
         module._spi = nullptr;
      }).join();
      state.SetIterationTime(std::chrono::duration<double>(mapTime).count());
   }
   state.counters["placed"] = static_cast<double>(placed);
}

// Timed from the host's failure to the recommendation's arrival; the engine's clean-up after
// its answer runs beside the execution, as on the pool.
BENCHMARK(BM_HostFailureToRecommendation)
    ->Args({64, 4000})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
// The arguments are hosts, then VMs, and must match those above for the two times to be
// comparable. Manual time is needed because the loop also starts a thread and builds the model.
BENCHMARK(BM_MapVmOnBatchModel)->Args({64, 4000})->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
