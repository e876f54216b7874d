// Fuzz driver: any agent message through the cluster manager's listener. The first byte is the
// type (below 100, as the transport lets through), the rest the body. Only a malformed
// master-slave frame (types 0, 4, 15, 16) or a hello from an unlisted host closes the
// connection; a ping is answered with the first 16 bytes of its body.
#include "fuzz/ClusterManagerFuzzSupport.h"
#include "fuzz/FuzzSupport.h"

#include <cstring>

namespace {

class RecordingConnection : public MsgConnection, public Pelion::ObjectImpl {
public:
   void AsyncWrite(const Pelion::Ref<MsgLib::Msg>& msg) override { last = msg; }
   void AsyncRead() override {}
   void CloseAndWait() override { closed = true; }
   void Close() override { closed = true; }
   bool IsClosed() override { return closed; }
   void SetReadTimeout(int32_t) override {}
   void GetAddr(std::string& address, uint32_t& port) override {
      address = "127.0.0.5";
      port = 8182;
   }
   void SetPeerId(const std::string& id) override { peerId = id; }
   std::string GetPeerId() override { return peerId; }
   void GetSSLBindingInfo(Pelion::Ref<Pelion::System::SSLBindingInfo>& out) override {
      out.Reset();
   }

   Pelion::Ref<MsgLib::Msg> last;
   std::string peerId;
   bool closed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static KelFuzz::ManagerWorld world;
   if (size == 0 || size > MsgLib::kMaxMsgLength) {
      return 0;
   }
   const uint32_t type = data[0] % MsgLib::kMaxMsgTypes;
   const uint32_t length = uint32_t(size - 1);
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(length, type));
   std::memcpy(msg->GetBody(), data + 1, length);
   Pelion::Ref<RecordingConnection> connection(new RecordingConnection);
   world.manager->ReadComplete(connection.Get(), msg.Get());
   const bool framing = type == 0 || type == 4 || type == 15 || type == 16;
   KelFuzz::Check(framing || !connection->closed, "only master-slave frames close");
   if (type == 15 && length >= 16) {
      KelFuzz::Check(connection->last && connection->last->GetType() == 16 &&
                         connection->last->GetBodyLength() == 16 &&
                         std::memcmp(connection->last->GetBody(), msg->GetBody(), 16) == 0,
                     "ping answered");
   }
   // Nothing here speaks over the master connection: the master's messages change nothing.
   KelFuzz::Check(!world.manager->IsMasterConfirmed(), "no confirmation from a stranger");
   KelFuzz::Check(world.manager->GetSlaveMasterTimeDiff() == 0, "no time from a stranger");
   KelFuzz::Check(world.manager->GetNewSlaveCount() == 0, "no slave from an unlisted host");
   return 0;
}
