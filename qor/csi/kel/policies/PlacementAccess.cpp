// The registered placement manager.
#include "qor/csi/kel/policies/PlacementAccess.h"

#include <mutex>
#include <utility>

namespace Csi::Policies {

namespace {

struct Registered {
   std::mutex lock;
   std::shared_ptr<PlacementAccess> access;
};

Registered& TheRegistered() {
   static Registered* registered = new Registered();
   return *registered;
}

} // namespace

void SetPlacementAccess(std::shared_ptr<PlacementAccess> access) {
   std::lock_guard<std::mutex> hold(TheRegistered().lock);
   TheRegistered().access = std::move(access);
}

std::shared_ptr<PlacementAccess> GetPlacementAccess() {
   std::lock_guard<std::mutex> hold(TheRegistered().lock);
   return TheRegistered().access;
}

} // namespace Csi::Policies
