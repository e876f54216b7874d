// The policies' enabled state.
#include "qor/csi/kel/policies/Policy.h"

#include "qor/csi/kel/policies/DumpLines.h"

namespace Csi::Policies {

bool Policy::Enable() {
   if (state != DISABLED) {
      return false;
   }
   const bool done = OnEnable();
   if (done) {
      state = ENABLED;
   }
   return done;
}

bool Policy::Disable() {
   if (state != ENABLED) {
      return false;
   }
   const bool done = OnDisable();
   if (done) {
      state = DISABLED;
   }
   return done;
}

void Policy::Dump(const Csi::Notifications::DumpStateChange& request, int32_t indent) {
   WriteDumpLine(*request.writer, indent, "Policy", "(object)");
   WriteDumpLine(*request.writer, indent + 4, "_state", state == ENABLED ? "ENABLED" : "DISABLED");
}

} // namespace Csi::Policies
