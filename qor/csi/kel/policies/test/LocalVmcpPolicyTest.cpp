// The storage-failure policy on the real policy queue, notification lists and configuration
// cache: which VMs the storage-failure states are told about, with which state, and the events
// posted on the way. Each test runs in a child with a started application.
#include "qor/csi/kel/policies/LocalVmcpPolicy.h"

#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/RuvoVmConfigInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/cluster/RuvoVmSettings.h"
#include "gen/tovan/cluster/VmComponentProtectionSettings.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/inventory/test/NullInventoryManager.h"
#include "qor/csi/kel/policies/test/HealthStateFakes.h"
#include "qor/csi/kel/service/HostAgentConnected.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using Csi::Notifications::ClusterConfigChange;
using Csi::Notifications::CompatListChange;
using Csi::Notifications::DsStateChange;
using Csi::Notifications::HostAgentCnxChange;
using Csi::Notifications::Notification;
using Csi::Notifications::VmStateChange;
using Pelion::Ref;
using Tovan::Cluster::VmComponentProtectionSettings;
namespace Inventory = Csi::Inventory;
namespace VmOps = Csi::Policies::VmOperations;

constexpr char kVmA[] = "/orfs/volumes/ds1/a/a.cfg";
constexpr char kVmB[] = "/orfs/volumes/ds1/b/b.cfg";
constexpr char kDs1[] = "datastore-1";
constexpr char kDs2[] = "datastore-2";
constexpr char kDs1Path[] = "/orfs/volumes/ds1";
constexpr char kDs2Path[] = "/orfs/volumes/ds2";
// Upper bound for one wait on the queue. Reaching it fails the expectation in Settle and does not
// leave the test hanging.
constexpr int kIdleLimitMs = 10000;
constexpr char kFailureEvent[] = "com.zembla.brl.HA.VmcpStorageFailureDetectedForVm";
constexpr char kNotTerminatedEvent[] =
    "com.zembla.brl.HA.VmcpNotTerminateVmWithInaccessibleDatastore";

// The using declarations make WaitIdle and the base constructors callable by the tests. WaitIdle
// is what lets a test look at results after queued work has ended.
class TestQueue : public Csi::WorkQueue {
public:
   using Csi::WorkQueue::WaitIdle;
   using Csi::WorkQueue::WorkQueue;
};

// The local host's VMs and datastores; changed by the test only while the queue is idle.
class VmcpInventory : public InventoryTest::NullInventoryManager {
public:
   // Appends to the list without clearing it, in id order because the map is sorted. The entries
   // are the stored references, so a test that later changes a VM's power state changes what the
   // policy reads.
   void GetVmsOnHost(const std::string&, VmList& out) override {
      for (const auto& [id, vm] : vms) {
         out.push_back(vm);
      }
   }
   // On a miss the out reference is left as it was, so the return value has to be looked at first.
   bool GetLocalVm(const std::string& id, Ref<Inventory::Vm>& out) override {
      const auto found = vms.find(id);
      if (found == vms.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   // A VM that is gone and a VM whose power state is unknown both give kPowerUnknown; the return
   // value alone tells them apart.
   bool GetVmLocalPowerState(const std::string& id, Pelion::Optional<int32_t>& out) override {
      const auto found = vms.find(id);
      if (found == vms.end()) {
         out = int32_t(Inventory::kPowerUnknown);
         return false;
      }
      out = found->second->localPowerState;
      return true;
   }
   void GetLocalDatastores(DatastoreList& out) override {
      for (const auto& [id, datastore] : datastores) {
         out.push_back(datastore);
      }
   }
   // Searches by path, although the map is keyed by id. After a test clears the map this returns
   // false, which is how a datastore lost by the inventory is played.
   bool GetDatastore(const std::string& path, Ref<Inventory::Datastore>& out) override {
      for (const auto& [id, datastore] : datastores) {
         if (datastore->path == path) {
            out = datastore;
            return true;
         }
      }
      return false;
   }
   // Looks in a set kept apart from the VMs, so a VM can be on the host and yet not be wanted
   // protected.
   bool DoesVmExistInDictionary(const std::string& name) override {
      return dictionary.count(name) != 0;
   }

   // Enters the VM in both the VM map and the dictionary. A test that wants it on the host but
   // unprotected must take it out of the dictionary afterwards.
   Ref<Inventory::Vm> AddVm(const std::string& id, const std::vector<std::string>& datastoreIds,
                            int32_t power = Inventory::kPoweredOn) {
      Ref<Inventory::Vm> vm(new Inventory::Vm(id));
      vm->localPowerState = power;
      auto inUse = std::make_shared<Inventory::DatastoresInUseMap>();
      for (const std::string& datastore : datastoreIds) {
         (*inUse)[std::make_shared<Csi::StringKey>(datastore)] = false;
      }
      vm->datastoresInUse = inUse;
      vms[id] = vm;
      dictionary.insert(id);
      return vm;
   }
   // Accessible from this host without a reason; inaccessible with one.
   Ref<Inventory::Datastore> AddDatastore(const std::string& id, const std::string& path,
                                          const char* reason = nullptr,
                                          int32_t type = Inventory::Orfs) {
      // A new object replaces the entry under the id, so calling this again with the same id is
      // how tests flip a datastore between accessible and failing. References taken earlier keep
      // the old values.
      Ref<Inventory::Datastore> datastore(new Inventory::Datastore());
      datastore->kovdMoId = id;
      datastore->path = path;
      datastore->type = type;
      // Either the local host is entered as having access or a reason is stored, not both. A test
      // that needs both, or neither, edits the returned object.
      if (reason == nullptr) {
         datastore->accessibleHosts.insert(hostId);
      } else {
         datastore->inaccessibleReason = std::string(reason);
      }
      datastores[id] = datastore;
      return datastore;
   }

   std::map<std::string, Ref<Inventory::Vm>> vms;
   std::map<std::string, Ref<Inventory::Datastore>> datastores;
   std::set<std::string> dictionary;
   using NullInventoryManager::hostId;
};

// What the policy asks of the storage-failure operations: "<vm> <state>", "any <state>".
class RecordingVmcpRequests : public VmOps::VmcpOperationRequests, public Pelion::ObjectImpl {
public:
   // Returning true reports the request as accepted. The component type is checked here and left
   // out of the record, so the expected strings need just the VM and the state number.
   bool RequestVmcpMonitoring(const std::string& vmId, VmOps::ComponentType type,
                              VmOps::ComponentState state) override {
      EXPECT_EQ(type, VmOps::kStorage);
      Record(vmId + " " + std::to_string(int32_t(state)));
      return true;
   }
   void RequestVmcpMonitoringForAny(VmOps::ComponentType type,
                                    VmOps::ComponentState state) override {
      EXPECT_EQ(type, VmOps::kStorage);
      Record("any " + std::to_string(int32_t(state)));
   }
   // Shows that a provider was set or withdrawn, without keeping it. Its place in the list lets
   // tests check that it comes before the requests for the VMs.
   void SetVmcpConfigProvider(const Ref<VmOps::VmcpConfigProvider>& provider) override {
      Record(provider ? "provider" : "no provider");
   }
   void ProcessVmReservationResult(const Ref<Csi::VmReservationResult>&) override {}

   // Swaps the list out under the lock, so a call returns what was recorded since the previous
   // one. Tests also call it and drop the result, to start the next comparison from an empty list.
   std::vector<std::string> Take() {
      std::lock_guard<std::mutex> hold(mutex);
      std::vector<std::string> taken;
      taken.swap(calls);
      return taken;
   }

private:
   void Record(const std::string& call) {
      std::lock_guard<std::mutex> hold(mutex);
      calls.push_back(call);
   }

   // Guards calls, so that requests made by queued work can be recorded while another thread takes
   // the list.
   std::mutex mutex;
   std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// The first argument answers an APD timeout, the second a device loss, and the third says what to
// do once an APD has cleared. The last two tables of expectations depend on keeping the first two
// apart.
Ref<VmComponentProtectionSettings> VmcpSettings(const char* apd, const char* pdl,
                                                const char* cleared = "none") {
   Ref<VmComponentProtectionSettings> settings(new VmComponentProtectionSettings());
   settings->SetVmStorageProtectionForAPD(apd);
   settings->SetVmStorageProtectionForPDL(pdl);
   settings->SetVmReactionOnAPDCleared(cleared);
   return settings;
}

// A cluster configuration with HA on and the given storage-failure response for every VM.
Ref<ClusterConfigChange> VmcpConfig(const Ref<VmComponentProtectionSettings>& settings,
                                    bool protection = true) {
   // The settings may be null; the default VM settings then exist but hold no protection part,
   // which is the case of a VM without settings.
   Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
   Ref<Tovan::Cluster::RuvoConfigInfo> ruvo(new Tovan::Cluster::RuvoConfigInfo());
   config->SetRuvoConfig(ruvo.Get());
   ruvo->SetEnabled(true);
   ruvo->SetHostMonitoring("enabled");
   // Turns the cluster-wide switch alone. The response settings stay filled in when protection is
   // off, so a test that sees no request knows the switch caused it.
   ruvo->SetVmComponentProtecting(protection ? "enabled" : "disabled");
   Ref<Tovan::Cluster::RuvoVmSettings> defaults(new Tovan::Cluster::RuvoVmSettings());
   defaults->SetVmComponentProtectionSettings(settings.Get());
   ruvo->SetDefaultVmSettings(defaults.Get());
   return new ClusterConfigChange(config.Get(), QorRuvo::ClusterAdvancedSettings());
}

Ref<DsStateChange> DsChange(const std::string& id, const std::string& path,
                            Csi::TriStateFlag accessible, const char* reason = nullptr) {
   // Change type and host keep what the constructor gives them; tests for other kinds of change
   // set those fields afterwards. A null reason leaves the reason field untouched.
   Ref<DsStateChange> change(new DsStateChange(path));
   change->kovdMoId = id;
   change->accessible = accessible;
   if (reason != nullptr) {
      change->inaccessibleReason = Csi::TriState<std::string>::Of(reason);
   }
   return change;
}

// The policy with its queue, cache, inventory and recorders, enabled and connected unless a
// test says otherwise.
class Harness {
public:
   // The members, the policy among them, are already built when this body runs. The inventory and
   // the connection query are put in place before the queue, cache and policy start, so no started
   // part sees the defaults.
   Harness() {
      Csi::Notifications::Init();
      Inventory::SetInventoryManagerForTests(inventory.Get());
      Csi::SetHostAgentConnectedQuery([this] { return connected.load(); });
      EXPECT_TRUE(queue->Start(false));
      cache->Start();
      policy->Start();
   }
   // Disabling may queue work, so the queue is drained while the inventory and the query are still
   // installed. The query captures this object and must be cleared before the object goes away.
   ~Harness() {
      policy->Disable();
      Settle();
      policy->Stop();
      cache->Stop();
      Csi::SetHostAgentConnectedQuery({});
      Inventory::SetInventoryManagerForTests(nullptr);
   }
   Harness(const Harness&) = delete;
   Harness& operator=(const Harness&) = delete;

   // A timeout is recorded as a failure but the test goes on, so a later mismatch may be just the
   // result of work that had not finished.
   void Settle() { EXPECT_TRUE(queue->WaitIdle(kIdleLimitMs)); }
   // Waits for the queue after notifying, so a Take right after Post sees the whole reaction. T is
   // deduced from the Ref argument, which is why callers wrap a new change in a Ref explicitly: a
   // raw pointer would not match.
   template <typename T> void Post(const Ref<T>& change) {
      Notification<T>::Notify(Ref<Notification<T>>(new Notification<T>(change)));
      Settle();
   }
   // Configured with the settings, enabled, and the records of the start dropped.
   void Start(const Ref<VmComponentProtectionSettings>& settings) {
      // The configuration goes first so that it is known when the policy is enabled. Tests that
      // check the start itself call Post and Enable on their own, because the records are dropped
      // here.
      Post(VmcpConfig(settings));
      policy->Enable();
      Settle();
      requests->Take();
      events.events.clear();
   }
   Calls Events() {
      Calls taken;
      // Taken without a lock, so call this when the queue is idle, as it is after Post or Settle.
      taken.swap(events.events);
      return taken;
   }

   // The declaration order matters from here on: the cache is built from the queue, and the policy
   // from the queue, the requests and the cache, so those must come before their users.
   Ref<VmcpInventory> inventory{new VmcpInventory()};
   // Atomic because the query that reads it may be asked from the queue's work while the test
   // changes it.
   std::atomic<bool> connected{true};
   Ref<TestQueue> queue{new TestQueue("LocalVmcpPolicyTest", 1)};
   // The VM lookup handed to the cache finds nothing, so the settings under test are the cluster
   // defaults.
   Ref<Csi::Policies::ClusterConfigCache> cache{new Csi::Policies::ClusterConfigCache(
       queue.Get(), [](const std::string&, Ref<Inventory::Vm>&) { return false; })};
   Ref<RecordingVmcpRequests> requests{new RecordingVmcpRequests()};
   Ref<Csi::Policies::LocalVmcpPolicy> policy{
       new Csi::Policies::LocalVmcpPolicy(queue.Get(), requests.Get(), cache.Get())};
   PolicyTest::RecordingHaEvents events;
};

// Builds the text the event recorder is compared with. With kVmA, kFailureEvent and
// "failureType=pdl" it gives the VM path, the event type, "warning" and "failureType=pdl",
// separated by spaces.
std::string Event(const std::string& vm, const std::string& type, const std::string& argument) {
   return vm + " " + type + " warning " + argument;
}

TEST(LocalVmcpPolicy, TheResponseSettingsDecideTheEventsAndWhatIsSent) {
   QorTest::RunInApp([] {
      struct Case {
         const char* apd;
         const char* pdl;
         const char* cleared;
         const char* reason;
         Calls events;
         Calls sent;
      };
      const std::string failedApd = Event(kVmA, kFailureEvent, "failureType=apdTimeout");
      const std::string failedPdl = Event(kVmA, kFailureEvent, "failureType=pdl");
      const std::string notTerminated =
          Event(kVmA, kNotTerminatedEvent, "reason=terminateNotEnabled");
      const std::string a = kVmA;
      // The response that counts is the one for the reported kind of failure: the fifth row has an
      // aggressive APD response but a device loss, so the disabled PDL response decides and
      // nothing is sent. A "warning" posts both events and sends nothing. In the second row
      // "reset" is enough to send state 4 with no event, though the APD response is disabled.
      const Case cases[] = {
          {"disabled", "disabled", "none", "AllPathsDown_Timeout", {notTerminated}, {}},
          {"disabled", "disabled", "reset", "AllPathsDown_Timeout", {}, {a + " 4"}},
          {"warning", "disabled", "none", "AllPathsDown_Timeout", {failedApd, notTerminated}, {}},
          {"restartConservative",
           "disabled",
           "none",
           "AllPathsDown_Timeout",
           {failedApd},
           {a + " 4"}},
          {"restartAggressive", "disabled", "none", "PermanentDeviceLoss", {notTerminated}, {}},
          {"disabled", "warning", "none", "PermanentDeviceLoss", {failedPdl, notTerminated}, {}},
          {"disabled", "restartAggressive", "none", "PermanentDeviceLoss", {failedPdl}, {a + " 6"}},
          // The storage is fine: the state machine hears so, whatever the settings.
          {"disabled", "disabled", "none", nullptr, {}, {a + " 2"}},
      };
      // One harness serves all rows, so each row must drain its events and requests or they would
      // show up in the next comparison.
      Harness h;
      h.inventory->AddVm(kVmA, {kDs1});
      h.inventory->AddDatastore(kDs1, kDs1Path);
      h.Start(VmcpSettings("disabled", "disabled"));
      for (const Case& c : cases) {
         SCOPED_TRACE(std::string(c.apd) + "/" + c.pdl + "/" + c.cleared + "/" +
                      (c.reason != nullptr ? c.reason : "accessible"));
         // A new configuration keeps protection on: the provider changes, no VM is walked.
         h.Post(VmcpConfig(VmcpSettings(c.apd, c.pdl, c.cleared)));
         // Taking the provider record here leaves just the reaction to the datastore report for
         // the last check of the row.
         EXPECT_EQ(h.requests->Take(), Calls{"provider"});
         // The inventory must change before the report is posted, because the policy judges the
         // datastore by what the inventory holds. In the last row the report still says
         // inaccessible, but the inventory says accessible, and state 2 is sent.
         h.inventory->AddDatastore(kDs1, kDs1Path, c.reason);
         h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse, c.reason));
         EXPECT_EQ(h.Events(), c.events);
         EXPECT_EQ(h.requests->Take(), c.sent);
      }
   });
}

TEST(LocalVmcpPolicy, AFailureOfAVmWithoutSettingsIsLoggedAndNotSent) {
   QorTest::RunInApp([] {
      Harness h;
      h.inventory->AddVm(kVmA, {kDs1});
      h.inventory->AddDatastore(kDs1, kDs1Path);
      // No settings at all, unlike settings that say "disabled": those would post a not-terminated
      // event for this failure, while here there is just a log line.
      h.Start(nullptr);
      // Capturing starts after the harness is up, so the message looked for below comes from the
      // failure report and not from the start.
      KelTest::DefaultLogCapture log;
      h.inventory->AddDatastore(kDs1, kDs1Path, "AllPathsDown_Timeout");
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout"));
      EXPECT_TRUE(h.requests->Take().empty());
      EXPECT_TRUE(h.Events().empty());
      EXPECT_TRUE(log.Contains("No VMCP settings for VM " + std::string(kVmA))) << log.Text();
      // The storage coming back needs no settings.
      h.inventory->AddDatastore(kDs1, kDs1Path);
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagTrue));
      EXPECT_EQ(h.requests->Take(), Calls{std::string(kVmA) + " 2"});
   });
}

TEST(LocalVmcpPolicy, DatastoresThatReportNoFailureGiveTheVmAccessibleStorage) {
   QorTest::RunInApp([] {
      struct Case {
         const char* name;
         const char* reason;
         int32_t type;
         bool accessibleHere;
         bool alert;
      };
      // Each row has one property that keeps the datastore from counting as failed. The lower-case
      // reason shows that reasons are compared with case, since "AllPathsDown_Timeout" would have
      // given state 4.
      const Case cases[] = {
          {"all paths down, not yet timed out", "AllPathsDown_Start", Inventory::Orfs, false,
           false},
          {"an unknown reason", "allpathsdown_timeout", Inventory::Orfs, false, false},
          {"no reason", nullptr, Inventory::Orfs, false, true},
          {"a PLYX datastore", "PermanentDeviceLoss", Inventory::Plyx, false, false},
          {"accessible from this host", "PermanentDeviceLoss", Inventory::Orfs, true, false},
      };
      Harness h;
      h.inventory->AddVm(kVmA, {kDs1});
      h.inventory->AddDatastore(kDs1, kDs1Path);
      // The strongest responses on purpose: had a row been taken for a failure, it would have been
      // sent as 4 or 6 with an event, so a plain 2 proves it was not.
      h.Start(VmcpSettings("restartAggressive", "restartAggressive", "reset"));
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         KelTest::DefaultLogCapture log;
         // The "x" just makes AddDatastore leave the local host out of the accessible hosts. The
         // reason is then reset and set from the row, so that the "no reason" row has neither a
         // host nor a reason.
         Ref<Inventory::Datastore> ds = h.inventory->AddDatastore(kDs1, kDs1Path, "x", c.type);
         ds->inaccessibleReason.Reset();
         if (c.reason != nullptr) {
            ds->inaccessibleReason = std::string(c.reason);
         }
         if (c.accessibleHere) {
            ds->accessibleHosts.insert(h.inventory->hostId);
         }
         // The report names a timeout in all rows, although the inventory holds something else.
         // The expected state 2 shows that the inventory's entry wins over the report.
         h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout"));
         EXPECT_EQ(h.requests->Take(), Calls{std::string(kVmA) + " 2"});
         EXPECT_TRUE(h.Events().empty());
         EXPECT_EQ(log.Contains("has no inaccessible reason. Treat it as OK."), c.alert);
         // The alert is matched as literal text, including the number at its end, so the string
         // has to change along with the alert.
         EXPECT_EQ(log.Contains("Alert:false@ qor/csi/kel/policies/localVmcpPolicy:476"), c.alert);
      }
   });
}

TEST(LocalVmcpPolicy, AVmWithAnApdTimeoutAndADeviceLossIsSentBothApdFirst) {
   QorTest::RunInApp([] {
      Harness h;
      // In the inventory's sorted map the device loss on datastore-1 comes before the timeout on
      // datastore-2. The expected 4 before 6 therefore follows the kind of failure and not the
      // datastore order.
      h.inventory->AddVm(kVmA, {kDs2, kDs1});
      h.inventory->AddDatastore(kDs1, kDs1Path, "PermanentDeviceLoss");
      h.inventory->AddDatastore(kDs2, kDs2Path, "AllPathsDown_Timeout");
      // Powered on with failing storage: reported when the policy starts.
      h.Post(VmcpConfig(VmcpSettings("restartAggressive", "restartAggressive")));
      // Enabled by hand, since Harness::Start would drop the very requests this test wants to see.
      h.policy->Enable();
      h.Settle();
      const std::string a = kVmA;
      EXPECT_EQ(h.requests->Take(), (Calls{"provider", a + " 4", a + " 6"}));
      h.Events();
      // Back to fine on one datastore only: the other still fails.
      h.inventory->AddDatastore(kDs2, kDs2Path);
      // The reported datastore is fine, yet 6 is expected and not 2: the VM's state is worked out
      // from all the datastores it uses, and state 2 waits until none of them fails.
      h.Post(DsChange(kDs2, kDs2Path, Csi::kFlagTrue));
      EXPECT_EQ(h.requests->Take(), Calls{a + " 6"});
      h.inventory->AddDatastore(kDs1, kDs1Path);
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagTrue));
      EXPECT_EQ(h.requests->Take(), Calls{a + " 2"});
   });
}

TEST(LocalVmcpPolicy, DatastoreChangesThatAreNotLocalAccessReportsChangeNothing) {
   QorTest::RunInApp([] {
      Harness h;
      h.inventory->AddVm(kVmA, {kDs1});
      // The datastore really fails in the inventory, so if one of the ignored changes below were
      // acted on, a state 4 request would give it away.
      h.inventory->AddDatastore(kDs1, kDs1Path, "AllPathsDown_Timeout");
      h.Start(VmcpSettings("restartAggressive", "restartAggressive"));
      Ref<DsStateChange> remote = DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout");
      // A host in the change marks it as a peer's view of the datastore, which says nothing about
      // access from here.
      remote->host = "host-2";
      Ref<DsStateChange> locked = DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout");
      locked->changeType = Csi::Notifications::Locked;
      // An unset flag carries no news about access, so there is nothing to act on even though the
      // id and path are known.
      Ref<DsStateChange> silent = DsChange(kDs1, kDs1Path, Csi::kFlagUnset);
      Ref<DsStateChange> anonymous =
          DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout");
      // Without the id the change cannot be matched to the datastores the VMs use, even though its
      // path is filled in.
      anonymous->kovdMoId.Reset();
      for (const Ref<DsStateChange>& change : {remote, locked, silent, anonymous}) {
         h.Post(change);
         EXPECT_TRUE(h.requests->Take().empty());
      }
      EXPECT_TRUE(h.Events().empty());
      // An added datastore is looked at like an update.
      Ref<DsStateChange> added = DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout");
      added->changeType = Csi::Notifications::Added;
      h.Post(added);
      EXPECT_EQ(h.requests->Take(), Calls{std::string(kVmA) + " 4"});
   });
}

TEST(LocalVmcpPolicy, AnInaccessibleDatastoreTheInventoryLostGivesEveryVmOnItAnApdTimeout) {
   QorTest::RunInApp([] {
      Harness h;
      h.inventory->AddVm(kVmA, {kDs1});
      h.inventory->AddVm(kVmB, {kDs1});
      h.inventory->AddDatastore(kDs1, kDs1Path);
      h.Start(VmcpSettings("restartConservative", "restartAggressive"));
      // Empties the inventory but leaves both VMs using the datastore. The report says device
      // loss, yet 4 is expected and not 6, so its reason is not used once the inventory has lost
      // the entry.
      h.inventory->datastores.clear();
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "PermanentDeviceLoss"));
      EXPECT_EQ(h.requests->Take(), (Calls{std::string(kVmA) + " 4", std::string(kVmB) + " 4"}));
      // A virtual-volume datastore never fails, known or not.
      h.Post(DsChange(kDs1, "/orfs/volumes/plyx:abc", Csi::kFlagFalse, "PermanentDeviceLoss"));
      EXPECT_EQ(h.requests->Take(), (Calls{std::string(kVmA) + " 2", std::string(kVmB) + " 2"}));
   });
}

TEST(LocalVmcpPolicy, AReportWithoutAReasonClearsAnInaccessibleDatastoreOnce) {
   QorTest::RunInApp([] {
      Harness h;
      h.inventory->AddVm(kVmA, {kDs1});
      h.inventory->AddDatastore(kDs1, kDs1Path, "AllPathsDown_Timeout");
      h.Start(VmcpSettings("restartConservative", "disabled"));
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout"));
      h.requests->Take();
      KelTest::DefaultLogCapture log;
      h.inventory->AddDatastore(kDs1, kDs1Path);
      // Reported as inaccessible but with no reason, while the inventory already shows access: the
      // failure counts as cleared.
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse));
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse));
      // Two reports give one log line but two requests. The line belongs to the change from
      // failing to fine, whereas state 2 is sent again for a repeated report.
      EXPECT_EQ(log.Count("datastore datastore-1 access failure cleared, and it is accessible "
                          "now. Due to this accessibility change, 1 VMs recovered"),
                1);
      EXPECT_EQ(h.requests->Take(), (Calls{std::string(kVmA) + " 2", std::string(kVmA) + " 2"}));
   });
}

TEST(LocalVmcpPolicy, AVmNotWantedProtectedIsStoppedUntilTheCompatibilityListNamesIt) {
   QorTest::RunInApp([] {
      Harness h;
      h.inventory->AddVm(kVmA, {kDs1});
      // Undoes the dictionary entry AddVm made, leaving a powered-on VM on failing storage that is
      // not wanted protected. State 0 then wins over the failure.
      h.inventory->dictionary.clear();
      h.inventory->AddDatastore(kDs1, kDs1Path, "AllPathsDown_Timeout");
      h.Post(VmcpConfig(VmcpSettings("restartConservative", "disabled")));
      h.policy->Enable();
      h.Settle();
      const std::string a = kVmA;
      EXPECT_EQ(h.requests->Take(), (Calls{"provider", a + " 0"}));
      // Not monitored, so its datastore's failure does not reach it.
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout"));
      EXPECT_TRUE(h.requests->Take().empty());
      // The change is built empty, so the answer has to come from the inventory's dictionary. The
      // VM is still absent from it, and the stop is sent again.
      h.Post(Ref<CompatListChange>(new CompatListChange()));
      EXPECT_EQ(h.requests->Take(), Calls{a + " 0"});
      h.inventory->dictionary.insert(kVmA);
      h.Post(Ref<CompatListChange>(new CompatListChange()));
      // Being named is enough to have the storage looked at: no new datastore report comes
      // between, and the failure still in the inventory gives state 4.
      EXPECT_EQ(h.requests->Take(), Calls{a + " 4"});
      // Protected now: a second list finds nothing left to look at.
      h.Post(Ref<CompatListChange>(new CompatListChange()));
      EXPECT_TRUE(h.requests->Take().empty());
   });
}

TEST(LocalVmcpPolicy, VmChangesFollowTheLocalPowerStateWhileConnected) {
   QorTest::RunInApp([] {
      Harness h;
      Ref<Inventory::Vm> vm = h.inventory->AddVm(kVmA, {kDs1});
      h.inventory->AddDatastore(kDs1, kDs1Path, "AllPathsDown_Timeout");
      h.Start(VmcpSettings("restartConservative", "disabled"));
      const std::string a = kVmA;
      // Sets the state in the inventory through the shared VM reference before posting, because
      // the local power state is what the policy follows. Returns the requests this one change
      // caused.
      auto powerChange = [&](int32_t power) {
         vm->localPowerState = power;
         Ref<VmStateChange> change(new VmStateChange(kVmA));
         change->pwrState = power;
         h.Post(change);
         return h.requests->Take();
      };
      // An unknown power state neither stops nor starts monitoring, so a gap in knowledge does not
      // disturb what was set up before.
      EXPECT_TRUE(powerChange(Inventory::kPowerUnknown).empty());
      EXPECT_EQ(powerChange(Inventory::kPoweredOff), Calls{a + " 0"});
      EXPECT_EQ(powerChange(Inventory::kPoweredOn), Calls{a + " 4"});
      // A change of another field, or one reported by a peer, is not looked at.
      Ref<VmStateChange> other(new VmStateChange(kVmA));
      other->ftState = 1;
      h.Post(other);
      // The peer says powered off while the inventory still says powered on; acting on it would
      // wrongly show up as state 0.
      Ref<VmStateChange> remote(new VmStateChange(kVmA));
      remote->pwrState = int32_t(Inventory::kPoweredOff);
      remote->host = "host-2";
      h.Post(remote);
      EXPECT_TRUE(h.requests->Take().empty());
      // The connection goes: every VM is stopped, and later changes are dropped.
      h.Post(Ref<HostAgentCnxChange>(new HostAgentCnxChange(HostAgentCnxChange::kDisconnected)));
      EXPECT_EQ(h.requests->Take(), Calls{"any 0"});
      EXPECT_EQ(powerChange(Inventory::kPoweredOff), Calls{});
      h.Post(Ref<HostAgentCnxChange>(new HostAgentCnxChange(HostAgentCnxChange::kConnected)));
      EXPECT_TRUE(h.requests->Take().empty());
      // Unregistered from the host agent: stopped, and its datastores forgotten.
      h.inventory->vms.clear();
      // The change has no field set, but the VM is no longer in the inventory, and that alone
      // leads to the stop.
      h.Post(Ref<VmStateChange>(new VmStateChange(kVmA)));
      EXPECT_EQ(h.requests->Take(), Calls{a + " 0"});
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout"));
      EXPECT_TRUE(h.requests->Take().empty());
   });
}

TEST(LocalVmcpPolicy, AVmGoneFromTheInventoryDuringADatastoreWalkIsStoppedAndForgotten) {
   QorTest::RunInApp([] {
      Harness h;
      h.inventory->AddVm(kVmA, {kDs1});
      h.inventory->AddVm(kVmB, {kDs1});
      h.inventory->AddDatastore(kDs1, kDs1Path, "AllPathsDown_Timeout");
      h.Start(VmcpSettings("restartConservative", "disabled"));
      // Takes the VM out without posting a VM change, so the policy still counts it among the
      // datastore's users and finds out during the walk.
      h.inventory->vms.erase(kVmA);
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout"));
      EXPECT_EQ(h.requests->Take(), (Calls{std::string(kVmA) + " 0", std::string(kVmB) + " 4"}));
      // The same report again: no second stop for the lost VM shows that the first walk dropped it
      // from the datastore's users.
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout"));
      EXPECT_EQ(h.requests->Take(), Calls{std::string(kVmB) + " 4"});
   });
}

TEST(LocalVmcpPolicy, ProtectionFollowsTheConfigurationAndThePolicyState) {
   QorTest::RunInApp([] {
      Harness h;
      h.inventory->AddVm(kVmA, {kDs1});
      h.inventory->AddDatastore(kDs1, kDs1Path, "AllPathsDown_Timeout");
      const std::string a = kVmA;
      // Enabled before any configuration: nothing to go by yet.
      h.policy->Enable();
      h.Settle();
      EXPECT_TRUE(h.requests->Take().empty());
      // The first configuration has protection off. The provider is set all the same, but there is
      // no "any 0", since nothing had been turned on that would need stopping.
      h.Post(VmcpConfig(VmcpSettings("restartConservative", "disabled"), false));
      EXPECT_EQ(h.requests->Take(), Calls{"provider"});
      // Protection off: datastore reports are not acted on.
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout"));
      EXPECT_TRUE(h.requests->Take().empty());
      // Turning protection on walks the VMs at once, so the earlier failure is sent as 4 without a
      // new datastore report.
      h.Post(VmcpConfig(VmcpSettings("restartConservative", "disabled")));
      EXPECT_EQ(h.requests->Take(), (Calls{"provider", a + " 4"}));
      h.Post(VmcpConfig(VmcpSettings("restartConservative", "disabled"), false));
      EXPECT_EQ(h.requests->Take(), (Calls{"provider", "any 0"}));
      h.Post(VmcpConfig(VmcpSettings("restartConservative", "disabled")));
      h.requests->Take();
      // Down at the start: every VM stopped, none walked.
      h.policy->Disable();
      h.Settle();
      EXPECT_EQ(h.requests->Take(), Calls{"any 0"});
      // Must be set before Enable, which is when the query is asked. The cached configuration
      // still brings the provider, but the VMs are stopped and not walked.
      h.connected = false;
      h.policy->Enable();
      h.Settle();
      EXPECT_EQ(h.requests->Take(), (Calls{"provider", "any 0"}));
      h.policy->Disable();
      h.Settle();
      h.requests->Take();
      // Disabled: no listener is left to hear changes.
      h.Post(DsChange(kDs1, kDs1Path, Csi::kFlagFalse, "AllPathsDown_Timeout"));
      h.Post(Ref<VmStateChange>(new VmStateChange(kVmA)));
      EXPECT_TRUE(h.requests->Take().empty());
   });
}

TEST(LocalVmcpPolicy, TheDumpHoldsTheFlagsAndAUserAsksForTheBases) {
   QorTest::RunInApp([] {
      Harness h;
      h.Start(VmcpSettings("disabled", "disabled"));
      auto dump = [&](int32_t reason) {
         Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
         Ref<Csi::Notifications::DumpStateChange> request(
             new Csi::Notifications::DumpStateChange(writer.Get(), reason));
         h.policy->Dump(*request, 4);
         return writer->GetString();
      };
      const std::string brief = dump(Csi::Notifications::DumpStateChange::kReasonFailoverStart);
      // Searching backwards from position 0 can match just at the start, so this is a prefix
      // check. The indent of 4 passed to Dump puts the name at four spaces and the fields at
      // eight.
      EXPECT_EQ(brief.rfind("    LocalVmcpPolicy = (object)\n        _vmOpManager = ", 0), 0u)
          << brief;
      EXPECT_NE(brief.find("\n        _isPolicyEnabled = true\n        _isConnected = true\n"),
                std::string::npos)
          << brief;
      EXPECT_EQ(brief.find("_workQueue"), std::string::npos) << brief;

      const std::string full = dump(Csi::Notifications::DumpStateChange::kReasonUser);
      // The position carries over from one search to the next, so the lines must appear in this
      // order and not merely be present.
      size_t at = 0;
      for (const char* line :
           {"        _workQueue = ", "        base class = QueueingListener<ClusterConfigChange>\n",
            "        base class = QueueingListener<DsStateChange>\n",
            "        base class = QueueingListener<HostAgentCnxChange>\n",
            "        base class = QueueingListener<VmStateChange>\n",
            "        base class = Policy\n            Policy = (object)\n",
            "        _clusterConfigCache = "}) {
         SCOPED_TRACE(line);
         at = full.find(line, at);
         // Fatal, because a failed search leaves a position from which the later searches would
         // fail too and hide which line was missing first.
         ASSERT_NE(at, std::string::npos) << full;
      }
   });
}

} // namespace
