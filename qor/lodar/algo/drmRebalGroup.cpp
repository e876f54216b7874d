// The group view.
#include "qor/lodar/algo/drmRebalGroup.h"

namespace Lodar {

// The base receives a default config spec, so the group's allocation and parent id are copied in
// afterwards.
DrmRebalGroup::DrmRebalGroup(Pelion::Ref<DrmGroup> group)
    : DrmNode(group->GetId(), group->_moRef, group->GetName(), nullptr, DrmResourceConfigSpec()),
      _group(group) {
   _alloc = group->_alloc;
   _parentId = group->GetParentId();
}

} // namespace Lodar
