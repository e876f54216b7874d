// The stand-in host agent run as a child and called over HTTPS on loopback through the
// generated stubs, as the agent calls the real one: its command line, versions document,
// logins, the walk of its tree and the collector's first update.
#include "tools/kovd-standin/test/StandinTestFixture.h"

#include "gen/tovan/fault/InvalidLogin.h"
#include "testsupport/SpawnedProgram.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

using namespace KovdStandinTest;
using Pelion::Ref;

// Runs the program with `args`; its exit status within ten seconds (-1: still running, then
// killed) and what it wrote to its standard error.
int RunProgram(const std::vector<std::string>& args, std::string& errors) {
   KelTest::ScratchDirectory scratch;
   const std::string errorFile = scratch / "errors";
   std::vector<std::string> argv = {kProgram};
   argv.insert(argv.end(), args.begin(), args.end());
   const pid_t pid = KelTest::SpawnProgram(argv, errorFile, KelTest::WrittenStreams::kErrorOnly);
   int status = 0;
   const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   while (waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() >= end) {
         kill(pid, SIGKILL);
         waitpid(pid, &status, 0);
         errors = KelTest::ReadFile(errorFile);
         return -1;
      }
      // A child's end raises no event to wait on; the poll is bounded by the deadline.
      poll(nullptr, 0, 10);
   }
   errors = KelTest::ReadFile(errorFile);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandinCommandLine, BadInputIsRefusedWithAMessageAndExitTwo) {
   KelTest::ScratchDirectory scratch;
   const std::string host = scratch.Write("host.json", HostJson(scratch.Path()));
   const std::string broken = scratch.Write("broken.json", "{\"vms\": [");
   const std::string badVersion = scratch.Write("old.json", HostJson(scratch.Path(), "1.0"));
   const std::string noDirectory = scratch.Write("nodir.json", HostJson(scratch / "none"));
   const std::string& cert = KelTest::TestCerts().localhost;
   const std::string& key = KelTest::TestCerts().key;
   const std::string state = scratch.Path();
   struct Case {
      std::vector<std::string> args;
      std::string message;
   };
   const Case cases[] = {
       {{}, "missing option --host"},
       {{"--host", host, "--state", state, "--port", "0x10", "--cert", cert, "--key", key}, "port"},
       {{"--host", host, "--state", state, "--port", "70000", "--cert", cert, "--key", key},
        "port"},
       {{"--host", host, "--state", state, "--port", "4000", "--cert", cert},
        "missing option --key"},
       {{"--host", host, "--state", state, "--port", "4000", "--cert", cert, "--key", key,
         "--colour", "red"},
        "--colour"},
       {{"--host", host, "--state", scratch / "none", "--port", "4000", "--cert", cert, "--key",
         key},
        "not a directory"},
       {{"--host", broken, "--state", state, "--port", "4000", "--cert", cert, "--key", key},
        "broken.json"},
       {{"--host", badVersion, "--state", state, "--port", "4000", "--cert", cert, "--key", key},
        "apiVersion"},
       {{"--host", noDirectory, "--state", state, "--port", "4000", "--cert", cert, "--key", key},
        "datastore ds1: url"},
       {{"--host", host, "--state", state, "--port", "4000", "--cert", cert, "--key", key,
         "--wait-limit", "0"},
        "bad wait limit 0"},
       {{"--host", host, "--state", state, "--port", "4000", "--cert", cert, "--key", key,
         "--wait-limit", "901"},
        "bad wait limit 901"},
       {{"--host", host, "--state", state, "--port", "4000", "--cert", cert, "--key", key,
         "--wait-limit", "5s"},
        "bad wait limit 5s"},
   };
   for (const Case& c : cases) {
      std::string errors;
      EXPECT_EQ(RunProgram(c.args, errors), 2) << c.message << "\n" << errors;
      EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
   }
}

TEST_F(StandinTest, TheVersionsDocumentOffersTheDescribedVersion) {
   for (const char* version : {"6.5", "6.0"}) {
      Start(version);
      Ostra::Version* chosen = Ostra::DiscoverVersion(Connect().Get(), TovanVersion("6.5"));
      ASSERT_NE(chosen, nullptr) << version;
      EXPECT_EQ(chosen->GetVersionId(), version);
   }
}

TEST_F(StandinTest, OnlyTheServiceContentAndLoginsAnswerBeforeLogin) {
   Start();
   Ref<Tovan::ServiceInstanceContent> content = Content();
   ASSERT_TRUE(content);
   Ref<Ostra::DataArray<Ostra::MoRef>> children;
   Ref<Tovan::Folder> root = Stub<Tovan::Folder>(content->GetRootFolder());
   EXPECT_THROW(root->GetChildEntity(children), Ostra::Fault::SecurityError::Exception);
   Ref<Tovan::UserSession> session;
   EXPECT_THROW(Sessions()->Login("root", "wrong", Pelion::Optional<std::string>(), session),
                Tovan::Fault::InvalidLogin::Exception);
   EXPECT_THROW(Sessions()->Login("nobody", "", Pelion::Optional<std::string>(), session),
                Tovan::Fault::InvalidLogin::Exception);
   EXPECT_THROW(root->GetChildEntity(children), Ostra::Fault::SecurityError::Exception);
   LoginAsRoot();
   root->GetChildEntity(children);
   EXPECT_EQ(Ids(children.Get()).size(), 1u);
}

TEST_F(StandinTest, ALocalTicketLogsInOnce) {
   Start();
   Ref<Tovan::SessionManager::LocalTicket> ticket;
   Sessions()->AcquireLocalTicket("qoruser", ticket);
   ASSERT_TRUE(ticket);
   EXPECT_EQ(ticket->GetUserName(), "qoruser");
   const std::string path = ticket->GetPasswordFilePath();
   struct stat file {};
   ASSERT_EQ(stat(path.c_str(), &file), 0) << path;
   EXPECT_EQ(file.st_mode & 07777, 0600u);
   EXPECT_TRUE(S_ISREG(file.st_mode));
   const std::string password = KelTest::ReadFile(path);
   EXPECT_EQ(password.size(), 32u);

   Ref<Tovan::UserSession> session;
   Sessions()->Login("qoruser", password, Pelion::Optional<std::string>(), session);
   ASSERT_TRUE(session);
   EXPECT_EQ(session->GetUserName(), "qoruser");
   EXPECT_NE(stat(path.c_str(), &file), 0) << "the ticket file stays";
   EXPECT_THROW(Sessions()->Login("qoruser", password, Pelion::Optional<std::string>(), session),
                Tovan::Fault::InvalidLogin::Exception);

   // The ticket user's role is the administrator's.
   Ref<Ostra::Array<int>> roles;
   Stub<Tovan::Folder>(Content()->GetRootFolder())->GetEffectiveRole(roles);
   ASSERT_TRUE(roles);
   ASSERT_EQ(roles->GetElements().size(), 1u);
   EXPECT_EQ(roles->GetElements()[0], -1);
}

TEST_F(StandinTest, TheTreeWalksFromTheServiceContentToTheHostAndItsVms) {
   Start();
   LoginAsRoot();
   Ref<Tovan::ServiceInstanceContent> content = Content();
   Ref<Ostra::DataArray<Ostra::MoRef>> children;
   Stub<Tovan::Folder>(content->GetRootFolder())->GetChildEntity(children);
   ASSERT_EQ(Ids(children.Get()).size(), 1u);
   Ref<Tovan::Datacenter> datacenter = Stub<Tovan::Datacenter>(children->Get(0));

   Ref<Ostra::MoRef> hostFolder;
   datacenter->GetHostFolder(hostFolder);
   ASSERT_TRUE(hostFolder);
   Stub<Tovan::Folder>(hostFolder.Get())->GetChildEntity(children);
   ASSERT_EQ(Ids(children.Get()).size(), 1u);
   Ref<Tovan::ComputeResource> compute = Stub<Tovan::ComputeResource>(children->Get(0));
   Ref<Ostra::DataArray<Ostra::MoRef>> hosts;
   compute->GetHost(hosts);
   ASSERT_EQ(Ids(hosts.Get()).size(), 1u);
   std::string hostName;
   Stub<Tovan::HostSystem>(hosts->Get(0))->GetName(hostName);
   EXPECT_EQ(hostName, "host-1");
   Ref<Ostra::DataArray<Ostra::MoRef>> hostVms;
   Stub<Tovan::HostSystem>(hosts->Get(0))->GetVm(hostVms);

   Ref<Ostra::MoRef> vmFolder;
   datacenter->GetVmFolder(vmFolder);
   ASSERT_TRUE(vmFolder);
   Stub<Tovan::Folder>(vmFolder.Get())->GetChildEntity(children);
   const std::vector<std::string> vms = Ids(children.Get());
   EXPECT_EQ(vms.size(), 3u);
   EXPECT_EQ(Ids(hostVms.Get()), vms);
   std::set<std::string> names;
   for (size_t i = 0; i < children->GetLength(); ++i) {
      std::string name;
      Stub<Tovan::VirtualMachine>(children->Get(i))->GetName(name);
      names.insert(name);
   }
   EXPECT_EQ(names, (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(StandinTest, AVmFolderFilterBringsEveryVmInTheFirstUpdate) {
   Start();
   LoginAsRoot();
   Ref<PC::PropertyCollector> collector = FilterVms();
   Ref<PC::PropertyCollector::UpdateSet> updates =
       Wait(collector.Get(), Pelion::Optional<std::string>());
   ASSERT_TRUE(updates);
   ASSERT_EQ(updates->GetFilterSet()->GetLength(), 1u);
   auto* objects = updates->GetFilterSet()->Get(0)->GetObjectSet();
   std::set<std::string> vms;
   for (size_t i = 0; i < objects->GetLength(); ++i) {
      vms.insert(objects->Get(i)->GetObj()->GetId());
      EXPECT_EQ(objects->Get(i)->GetChangeSet()->GetLength(), 2u);
   }
   EXPECT_EQ(vms, (std::set<std::string>{"vm-1", "vm-2", "vm-3"}));
}

TEST_F(StandinTest, ControlCommandsAnswerOkOrAnError) {
   Start();
   struct stat file {};
   ASSERT_EQ(stat((standin->StateDir() + "/control").c_str(), &file), 0);
   EXPECT_TRUE(S_ISSOCK(file.st_mode));
   EXPECT_EQ(file.st_mode & 0777, 0600u);
   const std::pair<const char*, const char*> cases[] = {
       {"vm-kill a", "ok"},
       {"vm-kill a", "error VM a is not powered on"},
       {"vm-kill nosuch", "error no VM nosuch"},
       {"vm-kill", "error unknown command: vm-kill"},
       {"dance", "error unknown command: dance"},
       {"wait-limit 0", "error bad seconds 0"},
       {"wait-limit 2", "ok"},
       {"restart", "ok"},
   };
   for (const auto& [command, answer] : cases) {
      EXPECT_EQ(standin->Command(command), std::vector<std::string>{answer}) << command;
   }
}

TEST_F(StandinTest, AKilledVmArrivesAsAPowerStateChange) {
   Start();
   LoginAsRoot();
   Ref<PC::PropertyCollector> collector = FilterVms();
   Ref<PC::PropertyCollector::UpdateSet> first =
       Wait(collector.Get(), Pelion::Optional<std::string>());
   ASSERT_TRUE(first);
   ASSERT_EQ(standin->Command("vm-kill a"), std::vector<std::string>{"ok"});
   Ref<PC::PropertyCollector::UpdateSet> next =
       Wait(collector.Get(), Pelion::Optional<std::string>(first->GetVersion()));
   ASSERT_TRUE(next);
   ASSERT_EQ(next->GetFilterSet()->GetLength(), 1u);
   auto* objects = next->GetFilterSet()->Get(0)->GetObjectSet();
   ASSERT_EQ(objects->GetLength(), 1u);
   EXPECT_EQ(objects->Get(0)->GetObj()->GetId(), "vm-1");
   auto* changes = objects->Get(0)->GetChangeSet();
   ASSERT_EQ(changes->GetLength(), 1u);
   EXPECT_EQ(changes->Get(0)->GetName(), "runtime.powerState");

   Ref<Tovan::Vm::RuntimeInfo> runtime;
   Stub<Tovan::VirtualMachine>(objects->Get(0)->GetObj())->GetRuntime(runtime);
   ASSERT_TRUE(runtime);
   EXPECT_EQ(runtime->GetPowerState(), Tovan::VirtualMachine::PowerState::poweredOff);
   ASSERT_TRUE(runtime->GetCleanPowerOff().IsSet());
   EXPECT_FALSE(runtime->GetCleanPowerOff().GetValue());
}

// Given on the command line, the limit caps the very first wait that names no time: no
// command has to come before it.
TEST_F(StandinTest, AWaitLimitOnTheCommandLineHoldsFromTheFirstWait) {
   standin = std::make_unique<KelTest::KovdStandin>(kProgram, HostJson(datastore.Path()),
                                                    std::chrono::seconds(20), "",
                                                    std::vector<std::string>{"--wait-limit", "1"});
   client = Connect();
   stubAdapter = AdapterOver(client.Get());
   LoginAsRoot();
   Ref<PC::PropertyCollector> collector = FilterVms();
   Ref<PC::PropertyCollector::UpdateSet> first =
       Wait(collector.Get(), Pelion::Optional<std::string>());
   ASSERT_TRUE(first);
   Ref<PC::PropertyCollector::WaitOptions> unbounded(new PC::PropertyCollector::WaitOptions());
   Ref<PC::PropertyCollector::UpdateSet> quiet;
   const auto start = std::chrono::steady_clock::now();
   collector->WaitForUpdatesEx(Pelion::Optional<std::string>(first->GetVersion()), unbounded.Get(),
                               quiet);
   const auto took = std::chrono::steady_clock::now() - start;
   EXPECT_FALSE(quiet) << "nothing changed";
   EXPECT_GE(took, std::chrono::milliseconds(900));
   // Without the limit the collector would hold the call for 900 s; a client time-out would
   // end it with an exception, not with this answer.
   EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(StandinTest, StopFailsTheOutstandingCall) {
   Start();
   LoginAsRoot();
   Ref<PC::PropertyCollector> collector = FilterVms();
   Ref<PC::PropertyCollector::UpdateSet> first =
       Wait(collector.Get(), Pelion::Optional<std::string>());
   ASSERT_TRUE(first);
   // A wait with nothing to report outlasts the test unless the stop ends it.
   std::promise<std::string> outcome;
   std::thread waiter([&] {
      pool->EnlistThread();
      try {
         Wait(collector.Get(), Pelion::Optional<std::string>(first->GetVersion()), 60);
         outcome.set_value("answered");
      } catch (const Ostra::MethodFault::Exception& e) {
         outcome.set_value(std::string("fault ") + e.what());
      } catch (const std::exception& e) {
         outcome.set_value("transport");
      }
      pool->DelistThread();
   });
   std::future<std::string> ended = outcome.get_future();
   // The stop comes before or after the wait reaches the stand-in: either way it fails.
   EXPECT_EQ(standin->Command("stop"), std::vector<std::string>{"ok"});
   const bool done = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
   EXPECT_TRUE(done);
   if (done) {
      EXPECT_EQ(ended.get(), "transport");
   }
   waiter.join();
}

TEST_F(StandinTest, AfterARestartTheOldSessionIsRefused) {
   Start();
   LoginAsRoot();
   Ref<PC::PropertyCollector> collector = FilterVms();
   ASSERT_EQ(standin->Command("restart"), std::vector<std::string>{"ok"});
   Ref<Ostra::DataArray<Ostra::MoRef>> children;
   Ref<Tovan::Folder> root = Stub<Tovan::Folder>(Content()->GetRootFolder());
   EXPECT_THROW(root->GetChildEntity(children), Ostra::Fault::SecurityError::Exception);
   EXPECT_THROW(Wait(collector.Get(), Pelion::Optional<std::string>()),
                Ostra::Fault::SecurityError::Exception);
   // The host and its VMs stay; a new login sees them.
   LoginAsRoot();
   root->GetChildEntity(children);
   EXPECT_EQ(Ids(children.Get()).size(), 1u);
   Ref<PC::PropertyCollector::UpdateSet> updates =
       Wait(collector.Get(), Pelion::Optional<std::string>(), 1);
   EXPECT_FALSE(updates) << "the filter outlived the restart";
}

TEST_F(StandinTest, PowerOperationsAreTasksThatEndInTheirState) {
   Start();
   LoginAsRoot();
   Ref<Tovan::VirtualMachine> b =
       Stub<Tovan::VirtualMachine>(Reference<Tovan::VirtualMachine>("vm-2").Get());
   Ref<Ostra::MoRef> task;
   b->PowerOn(nullptr, task);
   ASSERT_TRUE(task);
   EXPECT_EQ(task->GetId(), "task-1");
   Ref<Ostra::DataArray<Ostra::MoRef>> recent;
   Stub<Tovan::TaskManager>(Content()->GetTaskManager())->GetRecentTask(recent);
   EXPECT_EQ(Ids(recent.Get()), std::vector<std::string>{"task-1"});
   const std::vector<Tovan::TaskInfo::State> states = FollowTask(task.Get());
   ASSERT_FALSE(states.empty());
   EXPECT_EQ(states.back(), Tovan::TaskInfo::State::success);
   EXPECT_TRUE(std::is_sorted(states.begin(), states.end())) << "a state went back";
   EXPECT_EQ(Runtime("vm-2")->GetPowerState(), Tovan::VirtualMachine::PowerState::poweredOn);
   EXPECT_FALSE(Runtime("vm-2")->GetCleanPowerOff().IsSet());

   // Each operation from the wrong state ends in error with the states named.
   struct Case {
      const char* vm;
      std::function<void(Tovan::VirtualMachine*, Ref<Ostra::MoRef>&)> operation;
      Tovan::VirtualMachine::PowerState existing;
   };
   const Case cases[] = {
       {"vm-2", [](auto* vm, auto& out) { vm->PowerOn(nullptr, out); },
        Tovan::VirtualMachine::PowerState::poweredOn},
       {"vm-3", [](auto* vm, auto& out) { vm->PowerOff(out); },
        Tovan::VirtualMachine::PowerState::poweredOff},
       {"vm-3", [](auto* vm, auto& out) { vm->Reset(out); },
        Tovan::VirtualMachine::PowerState::poweredOff},
   };
   for (const Case& c : cases) {
      Ref<Tovan::VirtualMachine> vm =
          Stub<Tovan::VirtualMachine>(Reference<Tovan::VirtualMachine>(c.vm).Get());
      c.operation(vm.Get(), task);
      ASSERT_TRUE(task);
      EXPECT_EQ(FollowTask(task.Get()).back(), Tovan::TaskInfo::State::error) << c.vm;
      Ref<Tovan::TaskInfo> info;
      Stub<Tovan::Task>(task.Get())->GetInfo(info);
      auto* fault = dynamic_cast<Tovan::Fault::InvalidPowerState*>(info->GetError());
      ASSERT_NE(fault, nullptr) << c.vm;
      EXPECT_EQ(fault->GetExistingState(), c.existing);
   }

   b->PowerOff(task);
   EXPECT_EQ(FollowTask(task.Get()).back(), Tovan::TaskInfo::State::success);
   ExpectCleanlyOff("vm-2");
}

TEST_F(StandinTest, AGuestShutdownPowersOffCleanlyAndNeedsARunningVm) {
   Start();
   LoginAsRoot();
   Ref<Tovan::VirtualMachine> c =
       Stub<Tovan::VirtualMachine>(Reference<Tovan::VirtualMachine>("vm-3").Get());
   EXPECT_THROW(c->ShutdownGuest(), Tovan::Fault::InvalidPowerState::Exception);
   Ref<PC::PropertyCollector> collector = FilterVms();
   Ref<PC::PropertyCollector::UpdateSet> first =
       Wait(collector.Get(), Pelion::Optional<std::string>());
   ASSERT_TRUE(first);
   Stub<Tovan::VirtualMachine>(Reference<Tovan::VirtualMachine>("vm-1").Get())->ShutdownGuest();
   Ref<PC::PropertyCollector::UpdateSet> next =
       Wait(collector.Get(), Pelion::Optional<std::string>(first->GetVersion()));
   ASSERT_TRUE(next);
   EXPECT_EQ(next->GetFilterSet()->Get(0)->GetObjectSet()->Get(0)->GetObj()->GetId(), "vm-1");
   ExpectCleanlyOff("vm-1");
}

TEST_F(StandinTest, ADatastoreBreaksAndHealsThroughTheControlSocket) {
   Start();
   LoginAsRoot();
   Ref<Tovan::Datastore> store =
       Stub<Tovan::Datastore>(Reference<Tovan::Datastore>("datastore-1").Get());
   const std::pair<const char*, const char*> cases[] = {
       {"ds-break nosuch x", "error no datastore nosuch"},
       {"hb-stop nosuch", "error no VM nosuch"},
       {"hb-stop a", "ok"},
       {"hb-start a", "ok"},
       {"ds-break ds1", "error unknown command: ds-break ds1"},
       {"ds-break ds1 all paths down", "ok"},
   };
   for (const auto& [command, answer] : cases) {
      EXPECT_EQ(standin->Command(command), std::vector<std::string>{answer}) << command;
   }
   Ref<Tovan::Datastore::Summary> summary;
   store->GetSummary(summary);
   EXPECT_FALSE(summary->GetAccessible());
   EXPECT_EQ(summary->GetInaccessibleReason().GetValue(), "all paths down");
   EXPECT_EQ(standin->Command("ds-heal datastore-1"), std::vector<std::string>{"ok"});
   store->GetSummary(summary);
   EXPECT_TRUE(summary->GetAccessible());
   EXPECT_FALSE(summary->GetInaccessibleReason().IsSet());
}

} // namespace

// The managers beyond the tree: the internal content, the proxy's "/sdk" endpoint (served on a
// plain loopback listener of its own), the host's configuration and the firewall's rulesets.
TEST_F(StandinTest, TheInternalContentAndTheHostConfigurationNameTheManagers) {
   StartWith(R"({"sdkEndpoint": "tcp", "offer": {"metadata": false},
      "users": [{"name": "root", "password": "secret", "roles": [-1]}],
      "rulesets": [{"key": "kel", "enabled": false,
                    "rules": [{"port": 8182, "protocol": "tcp", "direction": "inbound"}]}]})");
   LoginAsRoot();
   Ref<Tovan::InternalServiceInstanceContent> internal;
   Stub<Tovan::ServiceInstance>(Reference<Tovan::ServiceInstance>("ServiceInstance").Get())
       ->RetrieveInternalContent(internal);
   ASSERT_TRUE(internal);
   EXPECT_TRUE(internal->GetFtManager());
   EXPECT_FALSE(internal->GetVmMetadataManager());
   ASSERT_TRUE(internal->GetProxyService());
   Ref<Ostra::DataArray<Tovan::ProxyService::EndpointSpec>> endpoints;
   Stub<Tovan::ProxyService>(internal->GetProxyService())->GetEndpointList(endpoints);
   ASSERT_EQ(endpoints->GetLength(), 1u);
   auto* sdk = dynamic_cast<Tovan::ProxyService::LocalServiceSpec*>(endpoints->Get(0));
   ASSERT_NE(sdk, nullptr);
   EXPECT_EQ(sdk->GetServerNamespace(), "/sdk");
   // The direct endpoint answers plain HTTP.
   Ref<Pelion::Http::UserAgent> direct;
   Pelion::Http::CreateUserAgent(
       new Pelion::Http::TCPConnectionSpecImpl("127.0.0.1", sdk->GetPort()), direct);
   Ref<Ostra::SoapStubAdapter> directAdapter;
   Ostra::SoapStubAdapterDurations durations;
   durations.pingIntervalUs = -1;
   Ostra::CreateSoapStubAdapter(direct.Get(), "/sdk/tovanService",
                                Ostra::FindVersion("tovan25", "6.5"), nullptr, nullptr, durations,
                                directAdapter);
   Ref<Ostra::ManagedObject> instance;
   Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::ServiceInstance>())
       ->CreateStub(Reference<Tovan::ServiceInstance>("ServiceInstance").Get(), directAdapter.Get(),
                    nullptr, instance);
   Ref<Tovan::ServiceInstanceContent> viaDirect;
   Ostra::CheckedCast<Tovan::ServiceInstance>(instance.Get())->RetrieveServiceContent(viaDirect);
   EXPECT_TRUE(viaDirect);
   directAdapter->Close(nullptr);

   Ref<Ostra::DataArray<Ostra::MoRef>> children;
   Stub<Tovan::Folder>(Content()->GetRootFolder())->GetChildEntity(children);
   Ref<Ostra::MoRef> hostFolder;
   Stub<Tovan::Datacenter>(children->Get(0))->GetHostFolder(hostFolder);
   Stub<Tovan::Folder>(hostFolder.Get())->GetChildEntity(children);
   Ref<Ostra::DataArray<Ostra::MoRef>> hosts;
   Stub<Tovan::ComputeResource>(children->Get(0))->GetHost(hosts);
   Ref<Tovan::Host::ConfigManager> config;
   Stub<Tovan::HostSystem>(hosts->Get(0))->GetConfigManager(config);
   ASSERT_TRUE(config && config->GetFirewallSystem() && config->GetMemoryManager());
   Ref<Tovan::Host::FirewallSystem> firewall =
       Stub<Tovan::Host::FirewallSystem>(config->GetFirewallSystem());
   firewall->EnableRuleset("kel");
   Ref<Tovan::Host::FirewallInfo> info;
   firewall->GetFirewallInfo(info);
   ASSERT_EQ(info->GetRuleset()->GetLength(), 1u);
   EXPECT_TRUE(info->GetRuleset()->Get(0)->GetEnabled());
   EXPECT_EQ(info->GetRuleset()->Get(0)->GetRule()->Get(0)->GetPort(), 8182);
   EXPECT_THROW(firewall->EnableRuleset("none"), Tovan::Fault::NotFound::Exception);
   // The refresh rereads the description, where the ruleset is still disabled.
   firewall->RefreshFirewall();
   firewall->GetFirewallInfo(info);
   EXPECT_FALSE(info->GetRuleset()->Get(0)->GetEnabled());
}

TEST_F(StandinTest, CallsAreRecordedWithSecretsHiddenAndFaultsAnsweredAsSet) {
   Start();
   EXPECT_EQ(standin->Command("fault login nalva.fault.SecurityError 1"),
             std::vector<std::string>{"ok"});
   EXPECT_EQ(standin->Command("fault login tovan.NoSuchType")[0].rfind("error", 0), 0u);
   EXPECT_THROW(LoginAsRoot(), Ostra::Fault::SecurityError::Exception);
   LoginAsRoot();
   const std::vector<std::string> calls = standin->Command("calls");
   ASSERT_GE(calls.size(), 4u);
   const std::string& login = calls[calls.size() - 1];
   EXPECT_EQ(login.rfind("login ha-sessionmgr - userName=", 0), 0u) << login;
   EXPECT_NE(login.find("password=(not shown)"), std::string::npos) << login;
   EXPECT_EQ(login.find("secret"), std::string::npos) << login;
   Ref<Tovan::UserSession> session;
   Sessions()->GetCurrentSession(session);
   EXPECT_NE(standin->Command("calls").back().find(" root"), std::string::npos);
}

TEST_F(StandinTest, AFaultLeftUnusedIsDroppedByUnfault) {
   Start();
   ASSERT_EQ(standin->Command("fault login nalva.fault.SecurityError 3"),
             std::vector<std::string>{"ok"});
   EXPECT_THROW(LoginAsRoot(), Ostra::Fault::SecurityError::Exception);
   EXPECT_EQ(standin->Command("unfault login"), std::vector<std::string>{"ok"});
   // Two of the three refusals were left: none comes now.
   LoginAsRoot();
   EXPECT_EQ(standin->Command("unfault login")[0].rfind("error", 0), 0u);
}

TEST_F(StandinTest, AFaultAfterASkipAnswersTheCallsSkippedThenFaultsItsCount) {
   Start();
   // One call answered, the next two faulted, the fourth answered again.
   ASSERT_EQ(standin->Command("fault login nalva.fault.SecurityError 2 after 1"),
             std::vector<std::string>{"ok"});
   LoginAsRoot();
   EXPECT_THROW(LoginAsRoot(), Ostra::Fault::SecurityError::Exception);
   EXPECT_THROW(LoginAsRoot(), Ostra::Fault::SecurityError::Exception);
   LoginAsRoot();
   EXPECT_EQ(standin->Command("unfault login")[0].rfind("error", 0), 0u);

   // No skip faults the next call; a fault still skipping calls is left to unfault.
   ASSERT_EQ(standin->Command("fault login nalva.fault.SecurityError after 0"),
             std::vector<std::string>{"ok"});
   EXPECT_THROW(LoginAsRoot(), Ostra::Fault::SecurityError::Exception);
   ASSERT_EQ(standin->Command("fault login nalva.fault.SecurityError after 5"),
             std::vector<std::string>{"ok"});
   EXPECT_EQ(standin->Command("unfault login"), std::vector<std::string>{"ok"});

   // The skip counts by object: the second read of a VM is faulted, whatever was read between.
   ASSERT_EQ(standin->Command("fault GetRuntime nalva.fault.HostCommunication 1 after 1"),
             std::vector<std::string>{"ok"});
   Runtime("vm-1");
   Runtime("vm-2");
   EXPECT_THROW(Runtime("vm-1"), Ostra::MethodFault::Exception);
   Runtime("vm-2");
   Runtime("vm-1");

   for (const char* refused :
        {"fault login nalva.fault.SecurityError 1 2", "fault login nalva.fault.SecurityError after",
         "fault login nalva.fault.SecurityError 1 after -1",
         "fault login nalva.fault.SecurityError 1 after x",
         "fault login nalva.fault.SecurityError 1 after 1 2",
         "fault login nalva.fault.SecurityError 0 after 1"}) {
      EXPECT_EQ(standin->Command(refused)[0].rfind("error", 0), 0u) << refused;
   }
   // None of them set a fault.
   LoginAsRoot();
   EXPECT_EQ(standin->Command("unfault login")[0].rfind("error", 0), 0u);
}

TEST_F(StandinTest, ResumeServesAgainAfterAStop) {
   Start();
   EXPECT_EQ(standin->Command("stop"), std::vector<std::string>{"ok"});
   EXPECT_ANY_THROW(Content());
   EXPECT_EQ(standin->Command("resume"), std::vector<std::string>{"ok"});
   stubAdapter->Close(nullptr);
   client = Connect();
   Ostra::SoapStubAdapterDurations durations;
   durations.pingIntervalUs = -1;
   Ostra::CreateSoapStubAdapter(client.Get(), "/sdk/tovanService",
                                Ostra::FindVersion("tovan25", "6.5"), nullptr, nullptr, durations,
                                stubAdapter);
   EXPECT_TRUE(Content());
}

TEST_F(StandinTest, AHangHoldsCallsUnansweredUntilResume) {
   Start();
   EXPECT_EQ(standin->Command("hang"), std::vector<std::string>{"ok"});
   std::atomic<bool> answered{false};
   std::thread caller([&] {
      pool->EnlistThread();
      Content();
      answered = true;
      pool->DelistThread();
   });
   std::this_thread::sleep_for(std::chrono::milliseconds(300));
   EXPECT_FALSE(answered);
   EXPECT_EQ(standin->Command("resume"), std::vector<std::string>{"ok"});
   caller.join();
   EXPECT_TRUE(answered);
}
