// Fuzz driver: the master's reader of state-update messages (types 7 to 11) from one slave,
// and the update queue applying what it queues. The first byte picks the type, the rest is the
// body as it arrives (the text's 32-bit length, then the text). A body that reads writes back
// to a body that reads to the same bytes, and every record that reaches the model is the
// sender's.
#include "fuzz/InventoryFuzzSupport.h"

#include <cstring>

namespace {

template <typename T> void CheckRoundTrip(const std::string& text) {
   Pelion::Ref<T> read;
   if (!T::FromString(text, read)) {
      return;
   }
   std::string first;
   read->Serialize(first);
   Pelion::Ref<T> again;
   KelFuzz::Check(T::FromString(first, again), "a written body reads");
   std::string second;
   again->Serialize(second);
   KelFuzz::Check(first == second, "a written body reads back to the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static KelFuzz::InventoryWorld world;
   if (size == 0 || size > MsgLib::kMaxMsgLength) {
      return 0;
   }
   const uint32_t type = 7 + data[0] % 5;
   const uint32_t length = uint32_t(size - 1);
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(length, type));
   std::memcpy(msg->GetBody(), data + 1, length);
   world.manager->ReadStateUpdate(world.connection.Get(), msg.Get());
   world.Drain();
   if (length >= 4) {
      const std::string text(reinterpret_cast<const char*>(data) + 5, length - 4);
      switch (type) {
      case 7:
         CheckRoundTrip<Csi::Notifications::VmStateChange>(text);
         break;
      case 8:
         CheckRoundTrip<Csi::Notifications::VmHeartbeatStateChange>(text);
         break;
      case 9:
         CheckRoundTrip<Csi::Notifications::VmAppStateChange>(text);
         break;
      case 10:
         CheckRoundTrip<Csi::Notifications::DsStateChange>(text);
         break;
      default:
         CheckRoundTrip<Csi::Notifications::HostStateChange>(text);
         break;
      }
   }
   Csi::Inventory::InventoryManager::HostList hosts;
   world.manager->GetHosts(hosts);
   for (const auto& host : hosts) {
      KelFuzz::Check(host->id == Csi::Inventory::kLocalHostId || host->id == "host-3",
                     "only the sender's host is written");
   }
   return 0;
}
