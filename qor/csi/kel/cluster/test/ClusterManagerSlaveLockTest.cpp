// A slave process holds a datastore's lock for its master: another process's exclusive open of
// the protected list is refused until the slave is killed, and the master protects, updates and
// unprotects VMs of that datastore through it.
#include "qor/csi/kel/cluster/test/ClusterManagerDatastoreTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

namespace {

using namespace ClusterManagerTest;
using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::ClusterManagerImpl;
using Csi::Cluster::LoadLE32;

bool Exists(const std::string& path) {
   struct stat status;
   return stat(path.c_str(), &status) == 0;
}

// The slave "host-1" of the master "host-c", listed at `masterAddress` and reached on loopback
// `port` within `attempts` tries 10 ms apart, with `datastore` mounted here; it writes `ready`
// once it is a slave and then waits to be killed. With `tlsDir` it presents the test
// certificate found there, and both hosts are listed with its `thumbprint`.
[[noreturn]] void RunSlave(const std::string& appDir, const std::string& configDir,
                           const std::string& datastore, int port, const std::string& ready,
                           const std::string& masterAddress, int attempts,
                           const std::string& tlsDir = "", const std::string& thumbprint = "") {
   QorTest::StartApp(appDir + "/kel.cfg");
   Qord_SetConfigDirectory(configDir);
   if (!tlsDir.empty()) {
      Qord_InitSSL(tlsDir);
      Qord_InitSSLContexts();
   }
   Csi::Notifications::Init();
   signal(SIGPIPE, SIG_IGN);
   Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
   FakeElection election;
   Ref<ClusterManagerImpl> manager = new ClusterManagerImpl(LoopbackParts(election));
   // Its initialisation sets the message layer up, for TLS too.
   manager->Initialize();
   MsgLib::Start();
   manager->SetHostId("host-1");
   manager->UpdateMembershipList(
       List("domain-a", 5,
            {Host("host-1", thumbprint, "127.0.0.1"), Host("host-c", thumbprint, masterAddress)}));
   ClusterManagerImpl::MainLoopState loop;
   Deliver(*manager, loop, DsList({DsChange(datastore, 2, 1)}));
   manager->StartQueues();
   Ref<Csi::Cluster::ClusterMaster> master;
   for (int i = 0;
        i < attempts && !manager->ConnectToMaster("127.0.0.1", port, 77, "host-c", master); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
   if (!master) {
      _exit(3);
   }
   manager->ElectionStateChanged(77, Csi::Cluster::kSlave, master);
   manager->MainLoopIteration(loop, false);
   std::ofstream(ready) << "ready\n";
   for (;;) {
      pause();
   }
}

TEST(ClusterManagerSlaveLock, HeldThroughTheSlaveUntilItDies) {
   KelTest::ScratchDirectory datastore;
   KelTest::ScratchDirectory appDir;
   KelTest::ScratchDirectory configDir;
   const std::string config = QorTest::WriteAppConfig(appDir, AgentConfig());
   ASSERT_EQ(config, appDir / "kel.cfg");
   const std::string ready = datastore / "ready";
   const std::string list = datastore / ".Ambrine-HA/KEL-domain-a/protectedlist";
   MsgTest::RawServer server;
   const pid_t slave = fork();
   ASSERT_GE(slave, 0);
   if (slave == 0) {
      RunSlave(appDir.Path(), configDir.Path(), datastore.Path(), int(server.port), ready,
               "127.0.0.3", 1);
   }
   const int peer = server.Accept();
   ASSERT_GE(peer, 0);
   EXPECT_EQ(MsgTest::RawServer::Receive(peer, 46).size(), 46u);
   // At most ten seconds for the slave to take its role.
   for (int i = 0; i < 1000 && !Exists(ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
   ASSERT_TRUE(Exists(ready));

   const std::string frame = MsgTest::Frame(19, AcquireBody(datastore.Path()));
   ASSERT_EQ(::send(peer, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
   const std::string reply = MsgTest::RawServer::Receive(peer, 544);
   ASSERT_EQ(reply.size(), 544u);
   EXPECT_EQ(LoadLE32(reinterpret_cast<const uint8_t*>(reply.data()) + 4), 20u);
   EXPECT_EQ(LoadLE32(reinterpret_cast<const uint8_t*>(reply.data()) + 8), 0u) << "acquired";

   Pelion::Ref<ClusterFileIO> fileIO(new ClusterFileIO());
   Pelion::Ref<ClusterFileIO::File> file;
   EXPECT_EQ(fileIO->OpenFile(list, Csi::Cluster::kExclusiveOpenFlag | O_RDWR, 0, file), EBUSY);

   ASSERT_EQ(kill(slave, SIGKILL), 0);
   int status = 0;
   ASSERT_EQ(waitpid(slave, &status, 0), slave);
   close(peer);
   EXPECT_EQ(fileIO->OpenFile(list, Csi::Cluster::kExclusiveOpenFlag | O_RDWR, 0, file), 0);
   if (file) {
      file->Close();
   }
}

// A master that does not mount the datastore acquires it through the slave that does; the
// lock keeps a third opener out until the slave dies.
TEST(ClusterManagerSlaveLock, MasterAcquiresThroughItsSlave) {
   KelTest::ScratchDirectory datastore;
   KelTest::ScratchDirectory slaveApp;
   KelTest::ScratchDirectory slaveConfig;
   const std::string masterPort = std::to_string(KelTest::FreeLoopbackPort());
   QorTest::WriteAppConfig(slaveApp, AgentConfig());
   const std::string ready = datastore / "ready";
   const std::string list = datastore / ".Ambrine-HA/KEL-domain-a/protectedlist";
   const pid_t slave = fork();
   ASSERT_GE(slave, 0);
   if (slave == 0) {
      RunSlave(slaveApp.Path(), slaveConfig.Path(), datastore.Path(), std::stoi(masterPort), ready,
               "127.0.0.1", 1000);
   }
   InChild(
       [&](World& world, KelTest::DefaultLogCapture& log) {
          signal(SIGPIPE, SIG_IGN);
          Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
          MsgLib::Start();
          Ref<ClusterManagerImpl> manager = world.Make();
          manager->SetHostId("host-c");
          manager->UpdateMembershipList(List(
              "domain-a", 5, {Host("host-1", "", "127.0.0.1"), Host("host-c", "", "127.0.0.1")}));
          manager->ElectionStateChanged(77, Csi::Cluster::kMaster, nullptr);
          ClusterManagerImpl::MainLoopState loop;
          auto pass = [&] {
             manager->MainLoopIteration(loop, false);
             world.clock.Advance(0);
          };
          ASSERT_TRUE(KelTest::WaitUntil([&] {
             pass();
             std::unordered_map<std::string, Ref<Csi::Cluster::ClusterSlave>> slaves;
             manager->GetSlaveRecords(slaves);
             return slaves.count("host-1") != 0 && Exists(ready);
          })) << log.Text();
          Deliver(*manager, loop, DsList({DsChange(datastore.Path(), 2, 1, "host-1")}));
          Ref<Csi::Cluster::ClusterDatastore> record;
          ASSERT_TRUE(manager->FindDatastore(datastore.Path(), record)) << log.Text();
          ASSERT_TRUE(KelTest::WaitUntil([&] {
             Csi::Cluster::ClusterDatastore::PathSet a, b, c, d;
             record->CheckMasterDatastore(a, b, c, d);
             world.clock.Advance(0);
             return record->IsLocked();
          })) << log.Text();
          EXPECT_GE(log.Count("AcquireViaSlave: Acquiring from slave host-1"), 1);
          // The slave's new list came back with no slots: an empty image of its version.
          const Ref<Csi::Cluster::ClusterDatastore::ProtectedListInfo> image =
              record->GetProtectedListInfo();
          ASSERT_TRUE(image);
          EXPECT_TRUE(image->slots.empty());
          EXPECT_TRUE(image->pathMap.empty());

          Pelion::Ref<ClusterFileIO> fileIO(new ClusterFileIO());
          Pelion::Ref<ClusterFileIO::File> file;
          EXPECT_EQ(fileIO->OpenFile(list, Csi::Cluster::kExclusiveOpenFlag | O_RDWR, 0, file),
                    EBUSY);
          ASSERT_EQ(kill(slave, SIGKILL), 0);
          EXPECT_TRUE(KelTest::WaitUntil([&] {
             return fileIO->OpenFile(list, Csi::Cluster::kExclusiveOpenFlag | O_RDWR, 0, file) == 0;
          }));
          if (file) {
             file->Close();
          }
       },
       "<kel><useSSL>false</useSSL><tcpPort>" + masterPort +
           "</tcpPort><datastoreAcquireRetryTime>0</datastoreAcquireRetryTime>"
           "<acquireOnlyIfProtectedList>false</acquireOnlyIfProtectedList></kel>");
   kill(slave, SIGKILL);
   int status = 0;
   EXPECT_EQ(waitpid(slave, &status, 0), slave);
}

// The master that does not mount the datastore protects a VM, changes its settings and
// unprotects it, each batch written by the slave into the list it holds and confirmed back.
TEST(ClusterManagerSlaveLock, MasterProtectsUpdatesAndUnprotectsThroughItsSlave) {
   KelTest::ScratchDirectory datastore;
   KelTest::ScratchDirectory slaveApp;
   KelTest::ScratchDirectory slaveConfig;
   const std::string masterPort = std::to_string(KelTest::FreeLoopbackPort());
   MsgTest::TlsFiles tls;
   // Made here: the children run no command.
   const std::string thumbprint = MsgTest::TestThumbprint();
   QorTest::WriteAppConfig(slaveApp, "<kel><tcpPort>" +
                                         std::to_string(KelTest::FreeLoopbackPort()) +
                                         "</tcpPort></kel>");
   const std::string ready = datastore / "ready";
   const std::string list = datastore / ".Ambrine-HA/KEL-domain-a/protectedlist";
   const std::string vm = datastore / "my vm/my vm.cfg";
   const pid_t slave = fork();
   ASSERT_GE(slave, 0);
   if (slave == 0) {
      RunSlave(slaveApp.Path(), slaveConfig.Path(), datastore.Path(), std::stoi(masterPort), ready,
               "127.0.0.1", 1000, tls.Path(), thumbprint);
   }
   InChild(
       [&](World& world, KelTest::DefaultLogCapture& log) {
          signal(SIGPIPE, SIG_IGN);
          Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
          Qord_InitSSL(tls.Path());
          Qord_InitSSLContexts();
          // Its initialisation sets the message layer up for TLS.
          Ref<ClusterManagerImpl> manager = world.Make();
          MsgLib::Start();
          manager->SetHostId("host-c");
          manager->UpdateMembershipList(List(
              "domain-a", 5,
              {Host("host-1", thumbprint, "127.0.0.1"), Host("host-c", thumbprint, "127.0.0.1")}));
          manager->ElectionStateChanged(77, Csi::Cluster::kMaster, nullptr);
          // The batches are written from the I/O queue.
          manager->StartQueues();
          ClusterManagerImpl::MainLoopState loop;
          ASSERT_TRUE(KelTest::WaitUntil([&] {
             manager->MainLoopIteration(loop, false);
             world.clock.Advance(0);
             std::unordered_map<std::string, Ref<Csi::Cluster::ClusterSlave>> slaves;
             manager->GetSlaveRecords(slaves);
             return slaves.count("host-1") != 0 && Exists(ready);
          })) << log.Text();
          Deliver(*manager, loop, DsList({DsChange(datastore.Path(), 2, 1, "host-1")}));
          Ref<Csi::Cluster::ClusterDatastore> record;
          ASSERT_TRUE(manager->FindDatastore(datastore.Path(), record)) << log.Text();
          // Periodic checks until `done`: each dispatches what is pending and runs the work.
          const auto checkUntil = [&](const std::function<bool()>& done) {
             return KelTest::WaitUntil([&] {
                Csi::Cluster::ClusterDatastore::PathSet a, b, c, d;
                record->CheckMasterDatastore(a, b, c, d);
                world.clock.Advance(0);
                return done();
             });
          };
          // The master's record of the VM once no change is pending: its memory reservation
          // (0 unset), -1 when not recorded, -2 while a change is pending.
          const auto recorded = [&] {
             std::vector<Csi::Cluster::ProtectedVmRecord> vms;
             Csi::Cluster::ClusterDatastore::PathSet protecting, unprotecting;
             record->GetProtectedVms(vms, protecting, unprotecting);
             if (!protecting.empty() || !unprotecting.empty()) {
                return int64_t(-2);
             }
             for (const Csi::Cluster::ProtectedVmRecord& found : vms) {
                if (found.cfgPath == vm) {
                   return found.memReservation.IsSet() ? *found.memReservation : int64_t(0);
                }
             }
             return int64_t(-1);
          };
          ASSERT_TRUE(checkUntil([&] { return record->IsLocked(); })) << log.Text();

          Ref<Csi::Cluster::ClusterDatastore::BRLProtectList> protect(
              new Csi::Cluster::ClusterDatastore::BRLProtectList(1, true));
          protect->vms[vm] = true;
          record->SetBRLProtectList(protect.Get());
          ASSERT_TRUE(checkUntil([&] { return recorded() == 0; })) << log.Text();
          EXPECT_EQ(ListedOnDisk(list), (std::map<std::string, int64_t>{{vm, -1}}));

          record->ChangeProtectedVmState(vm, Csi::Cluster::TriState<int64_t>(int64_t(64)), {}, {},
                                         {});
          ASSERT_TRUE(checkUntil([&] { return recorded() == 64; })) << log.Text();
          EXPECT_EQ(ListedOnDisk(list), (std::map<std::string, int64_t>{{vm, 64}}));

          Ref<Csi::Cluster::ClusterDatastore::BRLProtectList> unprotect(
              new Csi::Cluster::ClusterDatastore::BRLProtectList(2, false));
          unprotect->vms[vm] = false;
          record->SetBRLProtectList(unprotect.Get());
          ASSERT_TRUE(checkUntil([&] { return recorded() == -1; })) << log.Text();
          EXPECT_TRUE(ListedOnDisk(list).empty());
          // With nothing left to protect the master gives the datastore up.
          EXPECT_EQ(log.Count("AcquireViaSlave: Acquiring from slave host-1"), 1);
       },
       "<kel><tcpPort>" + masterPort +
           "</tcpPort><datastoreAcquireRetryTime>0</datastoreAcquireRetryTime>"
           "<acquireOnlyIfProtectedList>false</acquireOnlyIfProtectedList></kel>");
   kill(slave, SIGKILL);
   int status = 0;
   EXPECT_EQ(waitpid(slave, &status, 0), slave);
}

} // namespace
