// The certificate thumbprints the local host agent trusts for the management server's user.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "ostra/Array.h"
#include "qor/common/QorVersions.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"
#include "qor/csi/kel/hal/KelInvtHost.h"
#include "qor/csi/kel/inventory/HostThumbprintPushes.h"

namespace Csi::Inventory {
namespace {

// Turns sets of added and removed thumbprints into calls on the local host agent.
// HostThumbprintPushes decides from the negotiated version whether one untagged full list or
// separate tagged add and remove lists are needed, and builds each with ThumbprintInfo.
// UpdateHostSslThumbprints carries the pushes out in the order returned, and only while the agent
// is connected.
const char kThumbprintsTag[] = "[UpdateHostSslThumbprints]";

// A null owner tag leaves that field unset, as the replace form needs. The list comes from a set,
// so it is sorted and free of duplicates.
Pelion::Ref<Tovan::Host::SslThumbprintInfo> ThumbprintInfo(const std::set<std::string>& thumbprints,
                                                           const char* ownerTag) {
   Pelion::Ref<Tovan::Host::SslThumbprintInfo> info(new Tovan::Host::SslThumbprintInfo());
   info->SetPrincipal(kQordServerUser);
   if (ownerTag != nullptr) {
      info->SetOwnerTag(ownerTag);
   }
   Pelion::Ref<Ostra::Array<std::string>> list(new Ostra::Array<std::string>(
       std::vector<std::string>(thumbprints.begin(), thumbprints.end())));
   info->SetSslThumbprints(list.Get());
   return info;
}

} // namespace

std::vector<ThumbprintPush> HostThumbprintPushes(const std::string& negotiatedVersion,
                                                 const std::set<std::string>& add,
                                                 const std::set<std::string>& remove) {
   if (negotiatedVersion == kQordTovanVersion5 || negotiatedVersion == kQordTovanVersion6) {
      InvtLog(Pelion::Service::kLogVerbose, "%1 Push %2 thumbprints using replace semantic",
              kThumbprintsTag, add.size());
      // In the replace form the add set has to be the complete wanted list, and the remove set is
      // not used. An empty add set still makes a push, with an empty list.
      return {{ThumbprintInfo(add, nullptr), ""}};
   }
   InvtLog(Pelion::Service::kLogVerbose, "%1 Push thumbprints using add(%2)/remove(%3) semantic",
           kThumbprintsTag, add.size(), remove.size());
   std::vector<ThumbprintPush> pushes;
   const char kOwner[] = "Zembla.Ruvo.Ft";
   // An empty set makes no push: two thumbprints to add and none to remove give a single add, and
   // two empty sets give no call to the host.
   if (!add.empty()) {
      pushes.push_back({ThumbprintInfo(add, kOwner), "add"});
   }
   if (!remove.empty()) {
      pushes.push_back({ThumbprintInfo(remove, kOwner), "remove"});
   }
   return pushes;
}

void InventoryManagerImpl::UpdateHostSslThumbprints(const std::set<std::string>& add,
                                                    const std::set<std::string>& remove) {
   Pelion::Ref<HalHost> host = HalHost::GetInstance();
   if (!KelInvtHost::IsConnected() || !host) {
      InvtLog(Pelion::Service::kLogWarning,
              "%1 Connection to kovd is not ready yet, it will be retried once the connection is "
              "established.",
              kThumbprintsTag);
      // Neither set is stored here, so this call leaves nothing behind for a later attempt.
      return;
   }
   for (const ThumbprintPush& push :
        HostThumbprintPushes(HalProxyAccess::NegotiatedVersionName(), add, remove)) {
      // No exception is caught here: if the add throws, the remove after it is not sent.
      host->UpdateSslThumbprintInfo(push.info.Get(), push.action);
   }
}

} // namespace Csi::Inventory
