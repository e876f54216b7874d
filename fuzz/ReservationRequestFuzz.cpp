// Fuzz driver: the master's reader of reservation requests (message type 28) from one slave,
// and their posting to the listeners. The input is the body as it arrives (the text's 32-bit
// length, then the text). A request that reaches the listeners names its sender, and a body
// that reads writes back to a body that reads to the same bytes.
#include "fuzz/InventoryFuzzSupport.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <cstring>

namespace {

class SenderCheck
    : public Csi::Notifications::NotificationHandler<Csi::Notifications::VmReservationRequest>,
      public Pelion::ObjectImpl {
public:
   bool Handle(const Pelion::Ref<Csi::Notifications::Notification<
                   Csi::Notifications::VmReservationRequest>>& notification) override {
      for (const auto& request : notification->GetChanges()) {
         KelFuzz::Check(request->hostId == "host-3", "a request names its sender");
      }
      return true;
   }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static KelFuzz::InventoryWorld world;
   static const bool listening = [] {
      using Csi::Notifications::Notification;
      using Csi::Notifications::VmReservationRequest;
      return Notification<VmReservationRequest>::AddListener(new SenderCheck());
   }();
   (void)listening;
   if (size > MsgLib::kMaxMsgLength) {
      return 0;
   }
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(size), 28));
   if (size != 0) {
      std::memcpy(msg->GetBody(), data, size);
   }
   world.manager->VmReservationRequestReadComplete(world.connection.Get(), msg.Get());
   world.Drain();
   if (size >= 4) {
      const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
      Pelion::Ref<Csi::Notifications::VmReservationRequest> read;
      if (Csi::Notifications::VmReservationRequest::FromString(text, read)) {
         std::string first;
         read->Serialize(first);
         Pelion::Ref<Csi::Notifications::VmReservationRequest> again;
         KelFuzz::Check(Csi::Notifications::VmReservationRequest::FromString(first, again),
                        "a written body reads");
         std::string second;
         again->Serialize(second);
         KelFuzz::Check(first == second, "a written body reads back to the same bytes");
      }
   }
   return 0;
}
