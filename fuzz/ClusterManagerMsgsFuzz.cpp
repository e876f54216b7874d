// Fuzz driver: any agent message through the cluster manager's listener. The first byte is the
// type (below 100, as the transport lets through), the rest the body. Only a malformed
// master-slave frame (types 0, 4, 15, 16), a hello from an unlisted host or a malformed
// acquire reply (20) closes the connection; a ping is answered with the first 16 bytes of its
// body; a protection change is refused and a key-value proposal dropped, since no stranger is
// the master.
#include "fuzz/ClusterManagerFuzzSupport.h"
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/cluster/test/RecordingMsgConnection.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static KelFuzz::ManagerWorld world;
   if (size == 0 || size > MsgLib::kMaxMsgLength) {
      return 0;
   }
   const uint32_t type = data[0] % MsgLib::kMaxMsgTypes;
   const uint32_t length = uint32_t(size - 1);
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(length, type));
   std::memcpy(msg->GetBody(), data + 1, length);
   Pelion::Ref<MsgTest::RecordingConnection> connection(
       new MsgTest::RecordingConnection("127.0.0.5"));
   world.manager->ReadComplete(connection.Get(), msg.Get());
   const bool framing = type == 0 || type == 4 || type == 15 || type == 16 || type == 20;
   KelFuzz::Check(framing || !connection->closed, "only master-slave frames close");
   if (type == 15 && length >= 16) {
      const auto& written = connection->written;
      KelFuzz::Check(!written.empty() && written.back()->GetType() == 16 &&
                         written.back()->GetBodyLength() == 16 &&
                         std::memcmp(written.back()->GetBody(), msg->GetBody(), 16) == 0,
                     "ping answered");
   }
   // A protection change from a stranger is refused, a key-value proposal not answered.
   if (type == 21) {
      const auto& written = connection->written;
      KelFuzz::Check(written.size() == 1 && written.back()->GetType() == 22, "change refused");
   }
   if (type == 30) {
      KelFuzz::Check(connection->written.empty(), "proposal not answered");
   }
   // Nothing here speaks over the master connection: the master's messages change nothing.
   KelFuzz::Check(!world.manager->IsMasterConfirmed(), "no confirmation from a stranger");
   KelFuzz::Check(world.manager->GetSlaveMasterTimeDiff() == 0, "no time from a stranger");
   KelFuzz::Check(world.manager->GetNewSlaveCount() == 0, "no slave from an unlisted host");
   return 0;
}
