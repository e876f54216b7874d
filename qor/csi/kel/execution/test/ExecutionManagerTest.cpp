// The execution manager: recommendations to commands, the sender check of messages 12 and 13,
// start-secondary requests, membership and configuration, and the slave's batched updates.
#include "qor/csi/kel/execution/test/ExecutionFixture.h"

#include "gen/csi/SimpleHostRecommendation.h"
#include "gen/tovan/fault/InvalidState.h"
#include "ostra/FaultThrow.h"
#include "pelion/core/StringWriter.h"
#include "qor/csi/kel/cluster/test/RecordingMsgConnection.h"
#include "qor/csi/kel/execution/ExecutionMessages.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace Csi::Execution;
using ExecutionTest::ExecutionFixture;
using Pelion::Ref;

// Drives the manager by hand: a test sets the cluster role, passes in recommendations, messages or
// finished actions, and reads the outcome from the recording fakes. Time moves only when a test
// advances the manual clock, which counts in microseconds, so ten of these units make up the
// ten-second batch interval. The role comes first in nearly every test, because the manager starts
// out in an election and then refuses recommendations and ignores messages.
constexpr int64_t kSecond = 1000000;

// Builds the column form the manager takes from (VM, type, host) rows. VMs, types and hosts are
// parallel arrays, and a host is stored as a position in a list without duplicates. Rows for
// host-a, host-a, host-b, host-b give the list {host-a, host-b} and the positions 0, 0, 1, 1.
Ref<Csi::SimpleHostRecommendation>
Recommend(const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
   Ref<Csi::SimpleHostRecommendation> out(new Csi::SimpleHostRecommendation());
   Ref<Ostra::Array<std::string>> hostIndex(new Ostra::Array<std::string>());
   Ref<Ostra::Array<std::string>> vms(new Ostra::Array<std::string>());
   Ref<Ostra::Array<std::string>> types(new Ostra::Array<std::string>());
   Ref<Ostra::Array<int32_t>> hosts(new Ostra::Array<int32_t>());
   for (const auto& [vm, type, host] : entries) {
      auto& index = hostIndex->GetElements();
      auto at = std::find(index.begin(), index.end(), host);
      if (at == index.end()) {
         index.push_back(host);
         // Adding to the vector may move its storage, so the iterator is taken again before the
         // position is worked out from it.
         at = index.end() - 1;
      }
      vms->GetElements().push_back(vm);
      types->GetElements().push_back(type);
      hosts->GetElements().push_back(int32_t(at - index.begin()));
   }
   out->SetHostIndex(hostIndex.Get());
   out->SetVms(vms.Get());
   out->SetTypes(types.Get());
   out->SetRecommendedHosts(hosts.Get());
   return out;
}

// An action whose outcome is fixed in advance. It goes straight to OnActionCompletion without
// being started, so StartAsync has nothing to do, and the VM's name serves as its configuration
// path.
class ScriptedAction : public CommandAction {
public:
   ScriptedAction(int32_t type, const std::string& cfgPath, const std::string& opId, bool ok)
       : CommandAction(type, cfgPath, opId), ok(ok) {}
   void StartAsync() override {}
   bool Succeeded() override { return ok; }
   std::string Describe() override { return cfgPath; }

   bool ok;
};

struct ExecutionManagerTest : ::testing::Test, ExecutionFixture {
   // The peer id is the host name the connection is known by; an empty one stands for a peer that
   // has not named its host.
   Ref<MsgTest::RecordingConnection> Connection(const std::string& peer) {
      Ref<MsgTest::RecordingConnection> connection(new MsgTest::RecordingConnection("192.0.2.9"));
      connection->SetPeerId(peer);
      return connection;
   }
   Ref<Ostra::MethodFault> Invalid() { return new Tovan::Fault::InvalidState(); }
   // Reports a finished action the way a real one would end. A failed one gets its abort reason
   // and fault before the call, because the manager reads the fault's type name for the update or
   // the failure report. The operation id is "op-" and the VM's name, so a test can tell whose id
   // was used.
   Ref<CommandAction> Completed(int32_t type, const std::string& vm, bool ok) {
      Ref<CommandAction> action(new ScriptedAction(type, vm, "op-" + vm, ok));
      if (!ok) {
         action->abortReason = kAbortFailed;
         action->SetFault(Invalid().Get());
      }
      manager->OnActionCompletion(action);
      return action;
   }
};

TEST_F(ExecutionManagerTest, RecommendationsOnlyOnTheMaster) {
   KelTest::DefaultLogCapture log;
   // No role has been set yet, and that alone is enough for a refusal.
   EXPECT_FALSE(manager->ExecutePlacementRecommendation(Recommend({{"v", "VmFailover", "a"}})));
   EXPECT_TRUE(log.Contains("Recommendations can only be exectued on KEL master"));
   manager->ProcessClusterState(ExecutionManagerImpl::kMaster);
   // On the master the role check passes, and a null recommendation is turned down as an
   // unsupported type instead of being followed.
   EXPECT_FALSE(manager->ExecutePlacementRecommendation(nullptr));
   EXPECT_TRUE(log.Contains("Unsupported recommendation type KEL master"));
}

TEST_F(ExecutionManagerTest, OneCommandPerHostAndNoneForARefusedVm) {
   manager->ProcessClusterState(ExecutionManagerImpl::kMaster);
   auto a = cluster->AddSlave("host-a");
   auto b = cluster->AddSlave("host-b");
   // The placement manager will not record an execution host for v4, so v4 must be left out of the
   // command while v3, bound for the same host, still goes.
   placement->refusedExecutionHost = {"v4"};
   ASSERT_TRUE(
       manager->ExecutePlacementRecommendation(Recommend({{"v1", "VmFailover", "host-a"},
                                                          {"v2", "VmFailover", "host-a"},
                                                          {"v3", "VmFailover", "host-b"},
                                                          {"v4", "VmFailover", "host-b"}})));
   // Two VMs for host-a share one message; a message for each VM would make this two.
   ASSERT_EQ(a->Texts().size(), 1u);
   ASSERT_EQ(b->Texts().size(), 1u);
   Ref<ExecutionCommand> toA, toB;
   ASSERT_TRUE(ExecutionCommand::Deserialize(a->Texts()[0], toA));
   ASSERT_TRUE(ExecutionCommand::Deserialize(b->Texts()[0], toB));
   std::vector<std::string> vms;
   toA->GetVms(vms);
   EXPECT_EQ(vms, (std::vector<std::string>{"v1", "v2"}));
   toB->GetVms(vms);
   EXPECT_EQ(vms, std::vector<std::string>{"v3"});
   EXPECT_EQ(toA->id.rfind("host-1:", 0), 0u);
   EXPECT_EQ(toB->id.rfind("host-1:", 0), 0u);
   // Nine characters cover "host-1:" and the two after it, so the two commands' ids must differ
   // right behind the host name and not only further on.
   EXPECT_NE(toA->id.substr(0, 9), toB->id.substr(0, 9));
   EXPECT_EQ(a->sent[0]->GetType(), kExecutionMsgType);
}

TEST_F(ExecutionManagerTest, LocalHostRunsItsCommandAndAGoneSlaveFailsItsVms) {
   manager->ProcessClusterState(ExecutionManagerImpl::kMaster);
   // The settings bring the limit on concurrent failovers, so they are applied before the local
   // action is due to start.
   manager->ProcessClusterConfig(QorRuvo::ClusterAdvancedSettings());
   // The starter then only notes the action's path. The local action stays under way and adds no
   // outcome of its own to the failures counted below.
   runStartedActions = false;
   auto lost = cluster->AddSlave("host-c");
   // Three ways for a send to go wrong: host-c throws the core's I/O exception, host-d an
   // exception from outside the core types, and host-x is not among the slaves at all. All three
   // must end in the same fault, and none may keep the other hosts' commands from being handled.
   lost->failSends = true;
   cluster->AddSlave("host-d")->failSendsOther = true;
   manager->ExecutePlacementRecommendation(Recommend({{"local", "VmFailover", "host-1"},
                                                      {"gone", "VmFailover", "host-x"},
                                                      {"lost", "VmFailover", "host-c"},
                                                      {"crashed", "VmFailover", "host-d"}}));
   // host-1 is the fake cluster's own host id, so its command runs here without passing through a
   // remote host.
   EXPECT_EQ(started, std::vector<std::string>{"local"});
   ASSERT_EQ(placement->failures.size(), 3u);
   // Collected in a map so that the check doesn't depend on the order in which the hosts were
   // handled.
   std::map<std::string, std::string> failedHosts;
   for (const auto& failure : placement->failures) {
      ASSERT_EQ(failure.failedVms.size(), 1u);
      EXPECT_EQ(failure.failedVms.begin()->second, "tovan.fault.HostConnectFault");
      EXPECT_EQ(failure.opId.rfind("host-1:", 0), 0u);
      failedHosts[failure.failedVms.begin()->first] = failure.hostId;
   }
   EXPECT_EQ(failedHosts, (std::map<std::string, std::string>{
                              {"gone", "host-x"}, {"lost", "host-c"}, {"crashed", "host-d"}}));
}

TEST_F(ExecutionManagerTest, AnActionWhoseOperationIsRefusedFailsAndFreesItsVm) {
   manager->ProcessClusterState(ExecutionManagerImpl::kMaster);
   manager->ProcessClusterConfig(QorRuvo::ClusterAdvancedSettings());
   runStartedActions = false;
   // The operation scheduler's answer when its queue is at its limit.
   bool refuse = true;
   // Throws from inside the starter on the first start only; the exchange clears the flag as it
   // reads it. The manager has to turn the exception into a failure of this VM and not let it
   // reach the caller.
   onStarted = [&refuse](const std::string&) {
      if (std::exchange(refuse, false)) {
         Ostra::ThrowSystemError("Too many outstanding operations");
      }
   };
   // Still true: the recommendation was accepted, and the refused start is reported through the
   // placement manager instead.
   ASSERT_TRUE(manager->ExecutePlacementRecommendation(Recommend({{"v", "VmFailover", "host-1"}})));
   ASSERT_EQ(placement->failures.size(), 1u);
   EXPECT_EQ(placement->failures[0].hostId, "host-1");
   EXPECT_EQ(placement->failures[0].failedVms,
             (ExecutionPlacement::FailedVms{{"v", "nalva.fault.SystemError"}}));

   // The placement manager's next try for the VM runs, and is the only one held.
   ASSERT_TRUE(manager->ExecutePlacementRecommendation(Recommend({{"v", "VmFailover", "host-1"}})));
   // The path is noted before the callback throws, so the refused start counts too. A second "v"
   // means the VM was let go after the failure and could be scheduled again.
   EXPECT_EQ(started, (std::vector<std::string>{"v", "v"}));
   EXPECT_EQ(placement->failures.size(), 1u);
   Ref<Pelion::StringWriter> dump = Pelion::NewStringWriter();
   manager->Dump(*dump);
   // Exactly one, the second try, which remains under way because started actions are not run
   // here. A leftover from the refused try would show up in this count.
   EXPECT_NE(dump->GetString().find("\t 1 Vms are being scheduled\n"), std::string::npos)
       << dump->GetString();
}

TEST_F(ExecutionManagerTest, StartSecondaryGoesToThePrimarysHost) {
   manager->ProcessClusterState(ExecutionManagerImpl::kMaster);
   auto primaryHost = cluster->AddSlave("host-p");
   inventory->AddHost("host-p");
   // This host's port, 902, has to travel in the command, as the receiving host needs it to reach
   // the target.
   inventory->AddHost("host-t", 0, 902);
   auto primary = inventory->AddVm("ft", false);
   primary->powerState = Csi::Inventory::kPoweredOn;
   // The primary runs on host-p while the recommendation names host-t. The command goes to host-p,
   // with host-t only as the target inside it; host-t isn't even a slave here.
   primary->hosts = {{"host-p", "vm-9"}};
   manager->ExecutePlacementRecommendation(Recommend({{"ft", "FtRestartSecondary", "host-t"}}));
   ASSERT_EQ(primaryHost->Texts().size(), 1u);
   Ref<ExecutionCommand> command;
   ASSERT_TRUE(ExecutionCommand::Deserialize(primaryHost->Texts()[0], command));
   auto* secondary = dynamic_cast<VmStartSecondaryCommand*>(command.Get());
   ASSERT_NE(secondary, nullptr);
   EXPECT_EQ(secondary->targetHostId, "host-t");
   EXPECT_EQ(secondary->targetKovdPort, 902);
   // The attempt is recorded under the host that carries out the command, not under the
   // recommended target.
   EXPECT_EQ(placement->executionHosts,
             (std::vector<std::pair<std::string, std::string>>{{"ft", "host-p"}}));
}

TEST_F(ExecutionManagerTest, StartSecondaryOnThePrimarysOwnHostFailsAtOnce) {
   KelTest::DefaultLogCapture log;
   manager->ProcessClusterState(ExecutionManagerImpl::kMaster);
   inventory->AddHost("host-p");
   auto primary = inventory->AddVm("ft", false);
   primary->powerState = Csi::Inventory::kPoweredOn;
   primary->hosts = {{"host-p", "vm-9"}};
   // Target and primary share host-p, so no command is made. The master reports the failure
   // itself, which is why the host below is host-1 and the operation id is empty.
   manager->ExecutePlacementRecommendation(Recommend({{"ft", "FtRestartSecondary", "host-p"}}));
   EXPECT_TRUE(log.Contains("the target host is the same as primary's host host-p"));
   ASSERT_EQ(placement->failures.size(), 1u);
   EXPECT_EQ(placement->failures[0].type, 1);
   EXPECT_EQ(placement->failures[0].hostId, "host-1");
   EXPECT_EQ(placement->failures[0].failedVms.at("ft"), "tovan.fault.InvalidState");
   EXPECT_EQ(placement->failures[0].opId, "");
   // Recorded under this host first, so that the failure ends the attempt.
   EXPECT_EQ(placement->executionHosts,
             (std::vector<std::pair<std::string, std::string>>{{"ft", "host-1"}}));
}

// Around a master change a command can come from a host this one does not yet see as its
// master, or reach a host that still sees itself as master: it runs all the same. A peer that
// never named its host is refused; an update is taken only from a registered slave's
// connection.
TEST_F(ExecutionManagerTest, MessagesFromAnyNamedPeerWhateverTheRoles) {
   KelTest::DefaultLogCapture log;
   cluster->master = new ExecutionTest::RecordingRemoteHost("host-m");
   cluster->AddSlave("host-s");
   // It names no VMs, so running it makes no actions and leaves no failures to confuse the count
   // at the end.
   Ref<VmFailoverCommand> command(new VmFailoverCommand("host-n:0:1"));
   std::string text;
   command->Write(text);
   Ref<MsgLib::Msg> commandMsg = MakeExecutionMsg(kExecutionMsgType, text);
   // The text claims to come from "h2", but it will arrive on host-s's connection. The check after
   // the loop shows that the connection's name wins.
   Ref<MsgLib::Msg> updateMsg = MakeExecutionMsg(
       kExecutionUpdateMsgType, "0 3 c-02 h21 4 vm-11 4 vm-224 tovan.fault.InvalidState");

   // During an election nothing is read and nothing closed.
   auto early = Connection("host-m");
   manager->ExecutionMessageReadComplete(early.Get(), commandMsg.Get());
   EXPECT_FALSE(early->closed);
   EXPECT_TRUE(log.Contains("Message is ignored because cluster is in election"));

   // host-n is neither the master nor a slave, yet its command is accepted in both roles. For
   // updates it matters who sends them: host-s is registered, host-x is not.
   const struct {
      int32_t state;
      std::string peer;
      Ref<MsgLib::Msg> msg;
      bool accepted;
   } cases[] = {
       {ExecutionManagerImpl::kSlave, "host-m", commandMsg, true},
       {ExecutionManagerImpl::kSlave, "host-n", commandMsg, true},
       {ExecutionManagerImpl::kMaster, "host-n", commandMsg, true},
       {ExecutionManagerImpl::kSlave, "", commandMsg, false},
       {ExecutionManagerImpl::kMaster, "host-s", updateMsg, true},
       {ExecutionManagerImpl::kMaster, "host-x", updateMsg, false},
       {ExecutionManagerImpl::kMaster, "", updateMsg, false},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.peer + " " + std::to_string(c.msg->GetType()));
      // Cleared for each case, since the checks below also require that a line is absent.
      log.Clear();
      manager->ProcessClusterState(c.state);
      auto connection = Connection(c.peer);
      manager->ExecutionMessageReadComplete(connection.Get(), c.msg.Get());
      const bool named = !c.peer.empty();
      // Only a peer without a name loses its connection. An update from host-x is dropped, but
      // that connection stays open.
      EXPECT_EQ(connection->closed, !named);
      EXPECT_EQ(log.Contains("Refused execution message of type " +
                             std::to_string(c.msg->GetType()) + " from 192.0.2.9: unknown host"),
                !named);
      // Expected for host-x alone: an unnamed peer is turned away before the slave check, and
      // accepted messages log neither line.
      EXPECT_EQ(log.Contains("Dropped execution update from " + c.peer +
                             " (192.0.2.9): not the connection of a registered slave"),
                named && !c.accepted);
   }
   // The accepted update reports its failures under the connection's host id.
   ASSERT_EQ(placement->failures.size(), 1u);
   EXPECT_EQ(placement->failures[0].hostId, "host-s");
   EXPECT_EQ(placement->failures[0].opId, "c-0");
   EXPECT_EQ(placement->failures[0].failedVms.at("vm-2"), "tovan.fault.InvalidState");
}

TEST_F(ExecutionManagerTest, BadMessagesCloseTheConnection) {
   manager->ProcessClusterState(ExecutionManagerImpl::kMaster);
   cluster->AddSlave("host-s");
   // The first has -1 as its number of failed VMs and can't be read; the second is the same text
   // with zero, a valid update that reports nothing.
   const std::string updates[] = {"0 1 o1 h0 -1 ", "0 1 o1 h0 0 "};
   for (const std::string& text : updates) {
      auto connection = Connection("host-s");
      manager->ExecutionMessageReadComplete(connection.Get(),
                                            MakeExecutionMsg(kExecutionUpdateMsgType, text).Get());
      // Closing depends on whether the text can be read, not on whether it holds any news.
      EXPECT_EQ(connection->closed, text == updates[0]);
   }
   // No failed VM: nothing for the placement manager.
   EXPECT_TRUE(placement->failures.empty());
}

TEST_F(ExecutionManagerTest, CleanPowerOffFlagFollowsTheHostVersions) {
   KelTest::DefaultLogCapture log;
   Ref<Ostra::DataArray<Csi::HostInfo>> hosts(new Ostra::DataArray<Csi::HostInfo>());
   for (const char* version : {"5.5.0", "6.0.0"}) {
      Ref<Csi::HostInfo> host(new Csi::HostInfo());
      host->SetVersion(version);
      hosts->Append(host.Get());
   }
   manager->ProcessHostInfo(hosts.Get());
   // The same hosts a second time change nothing, so the change must be logged once and not on
   // each call.
   manager->ProcessHostInfo(hosts.Get());
   EXPECT_TRUE(manager->AbortFailoverOnCleanPowerOff());
   EXPECT_EQ(log.Count("abortFailoverOnCleanPowerOff changed to true"), 1);
   Ref<Csi::HostInfo> older(new Csi::HostInfo());
   older->SetVersion("4.1.0");
   // One host at 4.1.0 is enough to turn the flag off again, even though the other two still allow
   // it.
   hosts->Append(older.Get());
   manager->ProcessHostInfo(hosts.Get());
   EXPECT_FALSE(manager->AbortFailoverOnCleanPowerOff());
}

TEST_F(ExecutionManagerTest, FailoverLimitFromTheConfiguration) {
   KelTest::DefaultLogCapture log;
   QorRuvo::ClusterAdvancedSettings settings;
   // Zero doesn't mean that no failover may run: it selects the default of 32. The positive limit
   // of 4 further down is used as given.
   settings.perHostConcurrentFailoversLimit = 0;
   manager->ProcessClusterConfig(settings);
   EXPECT_TRUE(log.Contains("Max concurrency for type 0 is 32"));
   settings.perHostConcurrentFailoversLimit = 4;
   manager->ProcessClusterConfig(settings);
   EXPECT_TRUE(log.Contains("Max concurrency for type 0 is 4"));
}

TEST_F(ExecutionManagerTest, SlaveBatchesOneUpdatePerTypeAfterTheInterval) {
   manager->ProcessClusterState(ExecutionManagerImpl::kSlave);
   cluster->master = new ExecutionTest::RecordingRemoteHost("host-m");
   // The first completion starts the ten-second interval. Those at four seconds join it without
   // starting it again, so there is nothing to see at nine seconds and both updates leave at ten.
   Completed(0, "a", true);
   work.Advance(4 * kSecond);
   Completed(0, "b", false);
   // The same failed VM reported twice; failures are keyed by VM, so the update holds it once.
   Completed(0, "b", false);
   Completed(1, "ft", true);
   work.Advance(5 * kSecond);
   EXPECT_TRUE(cluster->master->Texts().empty());
   work.Advance(1 * kSecond);
   // Two messages, not four: completions are gathered by placement type, with type 0 sent ahead of
   // type 1.
   ASSERT_EQ(cluster->master->Texts().size(), 2u);
   Ref<ExecutionCommandUpdate> failover, secondary;
   ASSERT_TRUE(ExecutionCommandUpdate::Deserialize(cluster->master->Texts()[0], failover));
   ASSERT_TRUE(ExecutionCommandUpdate::Deserialize(cluster->master->Texts()[1], secondary));
   EXPECT_EQ(failover->placementType, 0);
   // The batch keeps the operation id of the completion that opened it, though "b" with its own id
   // joined later.
   EXPECT_EQ(failover->opId, "op-a");
   EXPECT_EQ(failover->hostId, "host-1");
   EXPECT_EQ(failover->completedVms, std::unordered_set<std::string>{"a"});
   EXPECT_EQ(failover->failedVms.size(), 1u);
   EXPECT_EQ(secondary->placementType, 1);
   EXPECT_EQ(cluster->master->sent[0]->GetType(), kExecutionUpdateMsgType);
}

// A send of the batched update that finds no master link, or finds this host no slave for a
// while: the updates are kept and sent once a master is known again, without waiting for
// another completion; the failed VMs do not wait for the master's execution time-out.
TEST_F(ExecutionManagerTest, AnUpdateThatFindsNoMasterIsSentOnceOneIsKnown) {
   struct Case {
      const char* name;
      // Not a slave when the send comes; a slave again once the master is known.
      bool leavesSlave;
      const char* logged;
   };
   const Case cases[] = {
       {"the master link missing at the send", false,
        "[ExecutionManagerImpl::SendUpdateToMaster] Error retrieving master"},
       {"no slave at the send, a slave again", true,
        "[ExecutionManagerImpl::SendUpdateToMaster] Not a slave, give up"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      KelTest::DefaultLogCapture log;
      // Takes away the master left by the previous case, so that the send at the end of the
      // interval finds none.
      cluster->master = nullptr;
      manager->ProcessClusterState(ExecutionManagerImpl::kSlave);
      Completed(0, "a", true);
      Completed(0, "b", false);
      if (c.leavesSlave) {
         // The master link is missing in this case as well, but the expected log line is about the
         // role: whether this host is a slave is looked at before the master is asked for.
         manager->ProcessClusterState(ExecutionManagerImpl::kStartup);
      }
      work.Advance(10 * kSecond);
      EXPECT_EQ(log.Count(c.logged), 1) << log.Text();
      // Five seconds into the next interval, so the master turns up between two tries and not at
      // the moment of one.
      work.Advance(5 * kSecond);
      Ref<ExecutionTest::RecordingRemoteHost> master(new ExecutionTest::RecordingRemoteHost("m"));
      cluster->master = master;
      if (c.leavesSlave) {
         // The return to the slave role must not throw away the updates kept since before it was
         // left.
         manager->ProcessClusterState(ExecutionManagerImpl::kSlave);
      }
      // No further action completes here, so only the manager's own retry can bring the update
      // out.
      work.Advance(10 * kSecond);
      ASSERT_EQ(master->Texts().size(), 1u) << "sent within one batch interval of the master";
      Ref<ExecutionCommandUpdate> update;
      ASSERT_TRUE(ExecutionCommandUpdate::Deserialize(master->Texts()[0], update));
      EXPECT_EQ(update->completedVms, std::unordered_set<std::string>{"a"});
      EXPECT_EQ(update->failedVms.size(), 1u);
      // Three more intervals: a sent update must not go out again, and no work item may stay
      // scheduled, or the next case would begin with a timer already running.
      work.Advance(30 * kSecond);
      EXPECT_EQ(master->Texts().size(), 1u) << "nothing more to send";
      EXPECT_EQ(work.Pending(), 0);
   }
}

TEST_F(ExecutionManagerTest, MasterReportsItsOwnFailuresAtOnce) {
   manager->ProcessClusterState(ExecutionManagerImpl::kMaster);
   // A success on the master produces no report at all; only the failure after it reaches the
   // placement manager.
   Completed(0, "ok", true);
   Completed(0, "bad", false);
   ASSERT_EQ(placement->failures.size(), 1u);
   EXPECT_EQ(placement->failures[0].hostId, "host-1");
   EXPECT_EQ(placement->failures[0].opId, "op-bad");
   EXPECT_EQ(placement->failures[0].failedVms.at("bad"), "tovan.fault.InvalidState");
   // The master has nobody to send a batch to, so no timer may have been started for either
   // completion.
   EXPECT_EQ(work.Pending(), 0);
}

TEST_F(ExecutionManagerTest, DumpShowsTheModuleAndPendingUpdates) {
   manager->ProcessClusterState(ExecutionManagerImpl::kSlave);
   // The action was handed in as already finished and was not scheduled by the manager. The dump
   // therefore shows no VMs being scheduled, but one pending update.
   Completed(0, "a", true);
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   manager->Dump(*writer);
   // The last line is the pending update in the same text form as it is sent: type "0 ", operation
   // "4 op-a", host "6 host-1", one completed VM "1 1 a", and "0 " for no failed ones. A change to
   // that text form changes this dump as well.
   EXPECT_EQ(writer->GetString(), "\n MODULE = ExecutionManagerImpl\n"
                                  "\t _updateBatchIntervalSeconds = 10\n"
                                  "\n VmPlacement Actions:\n"
                                  "\t 0 Vms are being scheduled\n"
                                  "\t Pending Updates to Master\n"
                                  "\t\t 0 4 op-a6 host-11 1 a0 \n");
}

} // namespace
