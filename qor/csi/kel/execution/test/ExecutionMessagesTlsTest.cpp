// Execution commands over the message layer's TLS connections on loopback: a slave runs the
// command of a listed host that it does not see as its master yet, and refuses, closing the
// connection, one from a peer that never named its host.
#include "qor/csi/kel/execution/ExecutionMessages.h"
#include "qor/csi/kel/execution/test/ExecutionFixture.h"

#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace Csi::Execution;
using Pelion::Ref;

TEST(ExecutionMessagesTls, SlaveRunsANamedHostsCommandWhateverItsMaster) {
   MsgTest::RunWithMsgLib(true, [] {
      ExecutionTest::ExecutionWiring slave;
      slave.runStartedActions = false;
      auto started = std::make_shared<QorTest::Events>();
      slave.onStarted = [started](const std::string& vm) { started->Add(vm); };
      slave.cluster->master = new ExecutionTest::RecordingRemoteHost("host-m");
      slave.manager->ProcessClusterConfig(QorRuvo::ClusterAdvancedSettings());
      slave.manager->ProcessClusterState(ExecutionManagerImpl::kSlave);
      ASSERT_TRUE(slave.manager->Init());

      // The accepting side names each connection's host, as the cluster manager does with the
      // peer's hello: first a listed host that is not (yet) this slave's master, then none.
      auto peers = std::make_shared<std::deque<std::string>>(std::deque<std::string>{"host-x", ""});
      auto peersMutex = std::make_shared<std::mutex>();
      uint32_t port = uint32_t(KelTest::FreeLoopbackPort());
      Ref<MsgLib::Acceptor> acceptor;
      MsgLib::CreateAcceptor(
          "127.0.0.1", port,
          [peers, peersMutex](MsgLib::Acceptor*, MsgConnection* connection,
                              MsgLib::DeadCallback& dead) {
             std::lock_guard<std::mutex> hold(*peersMutex);
             connection->SetPeerId(peers->front());
             peers->pop_front();
             dead = [](MsgConnection*) {};
          },
          MsgLib::HostAddressCheck(), acceptor);

      KelTest::DefaultLogCapture log;
      for (const char* vm : {"vm-from-x", "vm-from-unnamed"}) {
         SCOPED_TRACE(vm);
         Ref<VmFailoverCommand> command(new VmFailoverCommand("host-m:0:1"));
         command->vms = {vm};
         std::string text;
         command->Write(text);
         auto closed = std::make_shared<QorTest::Events>();
         Ref<MsgConnection> client;
         MsgLib::Connect(
             "host-1", MsgTest::TestThumbprint(), "127.0.0.1", int32_t(port), 10000,
             [closed](MsgConnection*) { closed->Add("closed"); }, client);
         client->AsyncRead();
         client->AsyncWrite(MakeExecutionMsg(kExecutionMsgType, text));
         if (std::string(vm) == "vm-from-unnamed") {
            EXPECT_EQ(closed->WaitForNth(0), "closed");
            EXPECT_TRUE(
                log.WaitFor("Refused execution message of type 12 from 127.0.0.1: unknown host"));
         } else {
            EXPECT_EQ(started->WaitForNth(0), "vm-from-x");
            EXPECT_EQ(closed->All().size(), 0u);
         }
         client->CloseAndWait();
      }
      EXPECT_EQ(started->All(), std::vector<std::string>{"vm-from-x"});
      acceptor->Close();
   });
}

} // namespace
