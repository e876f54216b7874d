// Fuzz driver: the bodies of the cluster-object fetch messages from a peer through the
// persistence's listener. The first byte picks the type (5 or 6 by its low bit); the rest is
// the body. A request ends answered with a well-formed reply or with its connection closed; a
// reply reaches the store handler only with exactly the data its lengths announce.
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/cluster/ClusterPersistence.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/PersistenceFetchMessages.h"
#include "qor/csi/kel/cluster/test/FakePersistenceOwner.h"
#include "qor/csi/kel/cluster/test/RecordingMsgConnection.h"

#include <cstring>
#include <vector>

namespace {

using Csi::Cluster::ClusterPersistence;
using Csi::Cluster::KELData;

struct Driver {
   Driver() {
      const Pelion::Ref<KELData> data(new KELData("kept-bytes", 10, true, 99));
      for (uint32_t type = 0; type < ClusterPersistence::kTypeCount; ++type) {
         persistence->SetHandlers(
             type,
             [this](uint32_t t, uint64_t version, const uint8_t* bytes, uint32_t length, bool,
                    uint32_t) {
                KelFuzz::Check(t < ClusterPersistence::kTypeCount && version != 0,
                               "stored type and version");
                KelFuzz::Check(length + Csi::Cluster::kFetchReplyHeadLength == bodyLength,
                               "stored length");
                // Touches every byte handed out, so a short buffer shows under ASan.
                std::vector<uint8_t> copy(bytes, bytes + length);
             },
             [data](uint32_t t, uint64_t asked, const ClusterPersistence::ReplyBuilder& build,
                    Pelion::Ref<MsgLib::Msg>& out) {
                KelFuzz::Check(t < ClusterPersistence::kTypeCount, "requested type");
                build(t, asked, (asked & 1) != 0 ? 7 : 0, (asked & 1) != 0 ? data.Get() : nullptr,
                      out);
             });
      }
   }

   KelClusterTest::FakePersistenceOwner owner;
   Pelion::Ref<ClusterPersistence> persistence{new ClusterPersistence(owner, 2)};
   uint32_t bodyLength = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static Driver driver;
   if (size == 0 || size > MsgLib::kMaxMsgLength) {
      return 0;
   }
   const uint32_t type = (data[0] & 1) != 0 ? 6 : 5;
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(size - 1), type));
   std::memcpy(msg->GetBody(), data + 1, size - 1);
   driver.bodyLength = uint32_t(size - 1);
   Pelion::Ref<MsgTest::RecordingConnection> connection(new MsgTest::RecordingConnection(""));
   driver.persistence->ReadComplete(connection.Get(), msg.Get());
   if (type == 5) {
      const auto& written = connection->written;
      KelFuzz::Check(connection->closed != !written.empty(), "request answered or closed");
      if (!written.empty()) {
         const MsgLib::Msg& reply = *written.back();
         const auto* body = reinterpret_cast<const uint8_t*>(reply.GetBody());
         KelFuzz::Check(reply.GetType() == 6 &&
                            reply.GetBodyLength() == Csi::Cluster::kFetchReplyHeadLength +
                                                         Csi::Cluster::LoadLE32(body + 20),
                        "reply well formed");
      }
   } else {
      KelFuzz::Check(!connection->closed, "a bad reply only dropped");
   }
   return 0;
}
