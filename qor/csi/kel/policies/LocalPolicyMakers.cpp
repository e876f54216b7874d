// The local policies of the process: one entry per policy class.
#include "qor/csi/kel/policies/LocalPolicySlots.h"

namespace Csi::Policies {

std::vector<LocalPolicyMaker> LocalPolicyMakers() {
   return {};
}

} // namespace Csi::Policies
