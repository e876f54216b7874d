// Fuzz driver: bodies of the master-verification messages from a peer through the election's
// listener. The first byte picks the type (26 or 27 by its low bit); the rest is the body. A
// request ends answered with a 20-byte reply or with its connection closed; a reply is taken
// (and its connection closed) only with its exact length.
#include "fuzz/FuzzSupport.h"
#include "pelion/core/Config.h"
#include "qor/common/QorConfig.h"
#include "qor/csi/kel/cluster/ClusterElection.h"
#include "qor/csi/kel/cluster/VerifyMasterMessages.h"
#include "qor/csi/kel/cluster/test/ElectionTestSupport.h"

#include <cstring>

namespace {

using Csi::Cluster::ClusterElection;
using Pelion::Ref;

struct Driver {
   Driver() : network(clock) {
      Pelion::Service::CreateScratchConfig(config);
      QorConfig::SetConfig(config.Get());
      election = new ClusterElection(KelElectionTest::TestSettings(), owner, inventory, events,
                                     KelElectionTest::MakeHostList({{"host-a", {"127.0.0.1"}}}),
                                     "host-a", network.Attach("127.0.0.1"));
      election->Init();
   }

   Pelion::System::Testing::ManualClock clock;
   KelElectionTest::MemoryNetwork network;
   Ref<Pelion::Service::Config> config;
   KelElectionTest::FakeOwner owner;
   KelElectionTest::FakeInventory inventory;
   KelElectionTest::RecordingPoster events;
   Ref<ClusterElection> election;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static Driver driver;
   if (size == 0 || size > MsgLib::kMaxMsgLength) {
      return 0;
   }
   const uint32_t type =
       (data[0] & 1) != 0 ? Csi::Cluster::kKelVerifyMasterReply : Csi::Cluster::kKelVerifyMasterMsg;
   Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(size - 1), type));
   std::memcpy(msg->GetBody(), data + 1, size - 1);
   Ref<KelElectionTest::RecordingConnection> connection(new KelElectionTest::RecordingConnection);
   driver.election->ReadComplete(connection.Get(), msg.Get());
   if (type == Csi::Cluster::kKelVerifyMasterMsg) {
      // Answered or not, the asker's connection ends with the request.
      KelFuzz::Check(connection->closed, "request ends its connection");
      KelFuzz::Check(connection->written.size() <= 1, "one reply at most");
      if (!connection->written.empty()) {
         const MsgLib::Msg& reply = *connection->written[0];
         KelFuzz::Check(reply.GetType() == Csi::Cluster::kKelVerifyMasterReply &&
                            reply.GetLength() == 20,
                        "reply well formed");
      }
   } else {
      KelFuzz::Check(connection->written.empty(), "a reply is not answered");
      KelFuzz::Check(connection->closed == (size - 1 == Csi::Cluster::kVerifyMasterReplyLength),
                     "a reply closes only when taken");
   }
   return 0;
}
