// Affinity groups and sets.
#include "qor/lodar/algo/drmAffinity.h"

#include "qor/lodar/algo/drmIdSet.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmSnapshot.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace Lodar {

namespace {

// The host every member gives, all ones when two differ (or there is no member).
template <typename Get> uint64_t SharedHost(const DrmVmViewSet& members, Get get) {
   uint64_t shared = kDrmNoId;
   bool first = true;
   for (const DrmRebalVm* member : members) {
      const uint64_t host = get(*member);
      // A flag is needed because kDrmNoId is also a real answer: members giving kDrmNoId and then
      // 7 differ, and testing shared instead would wrongly yield 7.
      if (first) {
         shared = host;
         first = false;
      } else if (host != shared) {
         return kDrmNoId;
      }
   }
   return shared;
}

} // namespace

// Gives a strict order whose ties are consumers of equal count and id, which a set treats as one.
// For affinity groups both keys come from the members, so a group's membership must not change
// while it sits in a set with this order.
bool ConsumerSizeOrder::operator()(const DrmResourceConsumerInfo* a,
                                   const DrmResourceConsumerInfo* b) const {
   if (a->GetVmCount() != b->GetVmCount()) {
      return a->GetVmCount() > b->GetVmCount();
   }
   return a->GetId() < b->GetId();
}

// Each product is cut to a whole number before it is added, so small differences become ties and
// pass to the next key. With a weight of 0.25, entitlements of 10 and 11 both count as 2. The
// resource numbers index weights and must be below kDrmNumResources.
bool ConsumerWeightOrder::operator()(const DrmResourceConsumerInfo* a,
                                     const DrmResourceConsumerInfo* b) const {
   int64_t wa = 0, wb = 0, ca = 0, cb = 0;
   for (int32_t r : resources) {
      wa += static_cast<int64_t>(a->GetEntitlement(r) * weights[r]);
      ca += static_cast<int64_t>(a->GetCappedDemand(r) * weights[r]);
      wb += static_cast<int64_t>(b->GetEntitlement(r) * weights[r]);
      cb += static_cast<int64_t>(b->GetCappedDemand(r) * weights[r]);
   }
   if (wa != wb) {
      return wa > wb;
   }
   if (ca != cb) {
      return ca > cb;
   }
   return a->GetId() < b->GetId();
}

// The id 0 given to the base is not what GetId reports; that comes from the first member.
DrmAffinGroupInfo::DrmAffinGroupInfo() : DrmObject(0, nullptr, "") {}

DrmAffinGroupInfo::~DrmAffinGroupInfo() = default;

// Expands to the whole body of a method, return included, and leaves the last semicolon to the
// caller. An empty group answers false.
#define DRM_ANY(call)                                                                              \
   for (const DrmRebalVm* member : _members) {                                                     \
      if (member->call) {                                                                          \
         return true;                                                                              \
      }                                                                                            \
   }                                                                                               \
   return false

// Stops at the first member that says no. An empty group answers true, so it counts as fully
// automated and spare.
#define DRM_EVERY(call)                                                                            \
   for (const DrmRebalVm* member : _members) {                                                     \
      if (!member->call) {                                                                         \
         return false;                                                                             \
      }                                                                                            \
   }                                                                                               \
   return true

// Adds up in the given type, so the group's total, not just each member's value, must fit it. An
// empty group gives 0.
#define DRM_SUM(type, call)                                                                        \
   type sum = 0;                                                                                   \
   for (const DrmRebalVm* member : _members) {                                                     \
      sum += member->call;                                                                         \
   }                                                                                               \
   return sum

// While no member has moved, the first one speaks for the group, even if it has no host. Once one
// has moved, the first member that has a host decides: kDrmNoId and 7 give 7. DrmAffinSetInfo
// replaces this with a stricter rule, under which all members must agree.
uint64_t DrmAffinGroupInfo::GetHostId() const {
   if (_members.empty()) {
      return kDrmNoId;
   }
   if (!IsMoved()) {
      return (*_members.begin())->GetHostId();
   }
   for (const DrmRebalVm* member : _members) {
      const uint64_t host = member->GetHostId();
      if (host != kDrmNoId) {
         return host;
      }
   }
   return kDrmNoId;
}

// Permission needs all members, whereas the restrictions below, such as disabled automation or a
// running migration, apply as soon as one member has them.
bool DrmAffinGroupInfo::IsFullyAutomated() const {
   DRM_EVERY(IsFullyAutomated());
}
bool DrmAffinGroupInfo::IsAutomationDisabled() const {
   DRM_ANY(IsAutomationDisabled());
}
bool DrmAffinGroupInfo::IsMigrating() const {
   DRM_ANY(IsMigrating());
}
bool DrmAffinGroupInfo::IsMoved() const {
   DRM_ANY(IsMoved());
}
bool DrmAffinGroupInfo::IsPoweringOn() const {
   DRM_ANY(IsPoweringOn());
}
bool DrmAffinGroupInfo::HoldsReservationWhenOff() const {
   DRM_ANY(HoldsReservationWhenOff());
}
bool DrmAffinGroupInfo::IsFt() const {
   DRM_ANY(IsFt());
}
bool DrmAffinGroupInfo::HasVmId(uint64_t id) const {
   DRM_ANY(HasVmId(id));
}
// One fixed member holds the whole group, since its members are moved as a unit.
bool DrmAffinGroupInfo::IsFixed() const {
   DRM_ANY(IsFixed());
}
// One member that is not spare makes the group not spare; FilterGroups relies on this when it
// decides whether removing a fixed group matters.
bool DrmAffinGroupInfo::IsSpare() const {
   DRM_EVERY(IsSpare());
}
bool DrmAffinGroupInfo::IsUnplacedPowerOn() const {
   DRM_EVERY(IsUnplacedPowerOn());
}

// Members after the first refusal are not asked, so out is left as the refusing member set it.
bool DrmAffinGroupInfo::PassesHostFilter(const DrmRebalHost& host, bool second,
                                         FaultEntry& out) const {
   DRM_EVERY(PassesHostFilter(host, second, out));
}

int32_t DrmAffinGroupInfo::GetDemandOnHost(int rsc, const DrmRebalHost& host) const {
   DRM_SUM(int32_t, GetDemandOnHost(rsc, host));
}
int32_t DrmAffinGroupInfo::GetDemandOnDrmHost(int rsc, const DrmHost* host) const {
   DRM_SUM(int32_t, GetDemandOnDrmHost(rsc, host));
}
int32_t DrmAffinGroupInfo::GetEntitlement(int rsc) const {
   DRM_SUM(int32_t, GetEntitlement(rsc));
}
int32_t DrmAffinGroupInfo::GetActiveMemory() const {
   DRM_SUM(int32_t, GetActiveMemory());
}
int32_t DrmAffinGroupInfo::GetConsumedMemory() const {
   DRM_SUM(int32_t, GetConsumedMemory());
}
int32_t DrmAffinGroupInfo::GetNumVcpus() const {
   DRM_SUM(int32_t, GetNumVcpus());
}
int32_t DrmAffinGroupInfo::GetNumFtVms() const {
   DRM_SUM(int32_t, GetNumFtVms());
}
int32_t DrmAffinGroupInfo::GetMemoryOverheadEstimate() const {
   DRM_SUM(int32_t, GetMemoryOverheadEstimate());
}
int32_t DrmAffinGroupInfo::GetRangeValue(int kind) const {
   DRM_SUM(int32_t, GetRangeValue(kind));
}
int32_t DrmAffinGroupInfo::GetCappedDemand(int rsc) const {
   DRM_SUM(int32_t, GetCappedDemand(rsc));
}
int32_t DrmAffinGroupInfo::GetCappedDemandForMove(int rsc, uint64_t hostId) const {
   DRM_SUM(int32_t, GetCappedDemandForMove(rsc, hostId));
}
int32_t DrmAffinGroupInfo::GetDemandUpper(int rsc) const {
   DRM_SUM(int32_t, GetDemandUpper(rsc));
}
int32_t DrmAffinGroupInfo::GetStorageDemand(int rsc) const {
   DRM_SUM(int32_t, GetStorageDemand(rsc));
}
int32_t DrmAffinGroupInfo::GetDemandLower(int rsc) const {
   DRM_SUM(int32_t, GetDemandLower(rsc));
}
// Members' times are added as if they moved one after another: 10 and 20 give 30, not 20.
float DrmAffinGroupInfo::GetMigrationTime() const {
   DRM_SUM(float, GetMigrationTime());
}
float DrmAffinGroupInfo::GetDownTime() const {
   DRM_SUM(float, GetDownTime());
}
int32_t DrmAffinGroupInfo::GetUsage(int rsc) const {
   DRM_SUM(int32_t, GetUsage(rsc));
}
int32_t DrmAffinGroupInfo::GetVmRecordField7() const {
   DRM_SUM(int32_t, GetVmRecordField7());
}
int32_t DrmAffinGroupInfo::GetVmUnrecordedField() const {
   DRM_SUM(int32_t, GetVmUnrecordedField());
}
int32_t DrmAffinGroupInfo::GetNetworkFigure(int i) const {
   DRM_SUM(int32_t, GetNetworkFigure(i));
}

#undef DRM_ANY
#undef DRM_EVERY
#undef DRM_SUM

// The group stores no host of its own; GetHostId reads it back from the members, so every one of
// them must be told.
void DrmAffinGroupInfo::SetDestination(uint64_t hostId) {
   for (DrmRebalVm* member : _members) {
      member->SetDestination(hostId);
   }
}

// Has to reach all members, because a single one left fixed would keep IsFixed true.
void DrmAffinGroupInfo::SetFixed(bool fixed) {
   for (DrmRebalVm* member : _members) {
      member->SetFixed(fixed);
   }
}

// Unlike GetHostId, this gives kDrmNoId when the members' recorded hosts differ.
uint64_t DrmAffinGroupInfo::GetRecordedHostId() const {
   return SharedHost(_members, [](const DrmRebalVm& m) { return m.GetRecordedHostId(); });
}

// Tests the merged sets for the group as a whole first, with automation counted as disabled if it
// is so for one member. The members' own filters run only after that succeeds.
bool DrmAffinGroupInfo::CheckHost(const DrmRebalHost& host, bool second, FaultEntry& out) const {
   if (!CheckConsumerHost(*this, host, _candidateHosts, _incompatibleVms, IsAutomationDisabled(),
                          out)) {
      return false;
   }
   return PassesHostFilter(host, second, out);
}

// Borrowed from the first member, so it can change when members come or go, and a group shares its
// id with one of its VMs. Code that must recognise a group after a move cannot rely on it staying
// the same.
uint64_t DrmAffinGroupInfo::GetId() const {
   return _members.empty() ? kDrmNoId : (*_members.begin())->GetId();
}

const std::string& DrmAffinGroupInfo::GetName() const {
   return _members.empty() ? _name : (*_members.begin())->GetName();
}

// The id is recorded before the merge, because MergeMember takes a count of one to mean the first
// member and drops ids already in the group from the affine set.
void DrmAffinGroupInfo::AddMember(DrmRebalVm* member) {
   _members.insert(member);
   _memberIds.insert(member->GetId());
   MergeMember(*member);
}

// Narrows the host sets to what all members allow, and widens the incompatible VMs to what one of
// them excludes. Candidate hosts {1, 2, 3} and {2, 3, 4} leave {2, 3}.
void DrmAffinGroupInfo::MergeMember(const DrmRebalVm& member) {
   // The first member's sets are copied, since intersecting with the still empty sets would leave
   // them empty for good.
   if (_memberIds.size() == 1) {
      _candidateHosts = member.GetCandidateHosts();
      _compatibleHostsNoHardRules = member.GetCompatibleHostsNoHardRules();
   } else {
      DrmIdSet candidates;
      // Built in a separate set and swapped in, so that the input is not overwritten while it is
      // being read.
      IntersectIdSets(candidates, _candidateHosts, member.GetCandidateHosts());
      _candidateHosts.swap(candidates);
      DrmIdSet compatible;
      IntersectIdSets(compatible, _compatibleHostsNoHardRules,
                      member.GetCompatibleHostsNoHardRules());
      _compatibleHostsNoHardRules.swap(compatible);
   }
   const DrmIdSet& incompatible = member.GetIncompatibleVms();
   _incompatibleVms.insert(incompatible.begin(), incompatible.end());
   const DrmIdSet& affine = member.GetAffineVms();
   // A non-empty list replaces the previous one instead of adding to it, less the VMs already in
   // the group: with members 1 and 2 and the list {1, 2, 3}, {3} remains. An empty list leaves the
   // earlier result in place.
   if (!affine.empty()) {
      _affineVms.clear();
      for (uint64_t id : affine) {
         if (_memberIds.count(id) == 0) {
            _affineVms.insert(_affineVms.end(), id);
         }
      }
   }
}

// Without rebuild the merged sets still reflect the member taken out, because an intersection
// cannot be undone by subtraction. Callers removing several members can skip it until the last, as
// RemoveGroup does.
void DrmAffinGroupInfo::RemoveMember(DrmRebalVm* member, bool rebuild) {
   _members.erase(member);
   _memberIds.erase(member->GetId());
   if (!rebuild) {
      return;
   }
   _candidateHosts.clear();
   _incompatibleVms.clear();
   _affineVms.clear();
   // Emptied so that the count starts again from one and MergeMember copies the first remaining
   // member's host sets.
   _memberIds.clear();
   for (const DrmRebalVm* remaining : _members) {
      _memberIds.insert(remaining->GetId());
      MergeMember(*remaining);
   }
}

// The member pointers still lead to the views of the old snapshot until RebindMembers is called.
// The result is a plain group even when called on a DrmAffinSetInfo; its groups are not carried
// over.
Pelion::Ref<DrmAffinGroupInfo> DrmAffinGroupInfo::Copy() const {
   Pelion::Ref<DrmAffinGroupInfo> copy(new DrmAffinGroupInfo());
   copy->_members = _members;
   copy->_affineVms = _affineVms;
   copy->_incompatibleVms = _incompatibleVms;
   copy->_candidateHosts = _candidateHosts;
   copy->_compatibleHostsNoHardRules = _compatibleHostsNoHardRules;
   copy->_memberIds = _memberIds;
   return copy;
}

// Matches members by id and replaces just the pointers; the merged id sets stay as they are.
void DrmAffinGroupInfo::RebindMembers(const DrmSnapshot& snapshot) {
   DrmVmViewSet rebound;
   for (const DrmRebalVm* member : _members) {
      // A member the snapshot lacks would be left pointing into another object.
      if (DrmRebalVm* view = snapshot.FindVm(member->GetId())) {
         rebound.insert(view);
      }
   }
   _members.swap(rebound);
}

// Flattens the members of all groups into this object, so the inherited sums and tests cover every
// VM in the set, and the candidate hosts shrink to those open to all of them. The groups
// themselves are shared, not copied.
DrmAffinSetInfo::DrmAffinSetInfo(const GroupSet& groups) : _groups(groups) {
   for (const Pelion::Ref<DrmAffinGroupInfo>& group : _groups) {
      for (DrmRebalVm* member : group->_members) {
         AddMember(member);
      }
   }
}

DrmAffinSetInfo::~DrmAffinSetInfo() = default;

uint64_t DrmAffinSetInfo::GetHostId() const {
   return SharedHost(_members, [](const DrmRebalVm& m) { return m.GetHostId(); });
}

void DrmAffinSetInfo::RemoveGroup(const Pelion::Ref<DrmAffinGroupInfo>& group) {
   // The set's order reads the group's members; keep it whole until it is erased.
   Pelion::Ref<DrmAffinGroupInfo> keep = group;
   // Removes from this set's members while walking the group's, which stay untouched, so the group
   // can still be read afterwards.
   for (DrmRebalVm* member : group->_members) {
      RemoveMember(member, false);
   }
   // This member is already gone, so erasing it again does nothing; the call is there for the
   // rebuild. A group of three VMs thus costs one rebuild, not three.
   if (!group->_members.empty()) {
      RemoveMember(*group->_members.begin(), true);
   }
   // Matches by VM count and id, not by pointer.
   _groups.erase(keep);
}

bool DrmAffinSetInfo::FilterGroups(uint64_t hostId) {
   bool removedFixed = false;
   for (auto it = _groups.begin(); it != _groups.end();) {
      Pelion::Ref<DrmAffinGroupInfo> group = *it;
      // Stepped forward first, because RemoveGroup erases the element the iterator stood on.
      ++it;
      const bool fixed = group->IsFixed();
      // A group stays only if it is free to move and not yet on hostId. With groups on hosts 5 and
      // 7 and a hostId of 7, the one on 5 stays and the one on 7 goes, having no need to move.
      if (!group->IsPoweringOn() && !group->IsMigrating() && !fixed &&
          group->GetHostId() != hostId) {
         continue;
      }
      RemoveGroup(group);
      if (fixed && !group->IsSpare()) {
         removedFixed = true;
         DrmLog(32, "Filtered a non-spare AffinityGroup %1 from hostId %2", group->GetName(),
                hostId);
      }
   }
   return removedFixed;
}

// Judges by the consumer's first member alone: its group and its affine VMs stand for the whole
// consumer. A null result means there is no other group to join.
Pelion::Ref<DrmAffinGroupInfo> FindAffinityGroupOnHost(const DrmResourceConsumerInfo& consumer,
                                                       const DrmSnapshot& snapshot,
                                                       uint64_t hostId) {
   if (consumer._members.empty()) {
      return nullptr;
   }
   const DrmRebalVm* first = *consumer._members.begin();
   const DrmAffinGroupInfo* current = first->_affinityGroup.Get();
   if (current == nullptr) {
      return nullptr;
   }
   for (uint64_t id : first->GetAffineVms()) {
      const DrmRebalVm* view = snapshot.FindVm(id);
      // The affine VM must be in a different group, as finding the consumer's own group would call
      // for no change.
      if (view != nullptr && view->GetHostId() == hostId && view->_affinityGroup &&
          view->_affinityGroup.Get() != current) {
         return view->_affinityGroup;
      }
   }
   // Kind 0 is neither a group nor a set. A whole group takes its grouping along when it moves,
   // and so does a VM alone in its group. A VM leaving two or more others behind must split off,
   // and gets a group that is still empty here.
   if (consumer.GetConsumerKind() != 0 || current->_members.size() <= 1) {
      return nullptr;
   }
   return new DrmAffinGroupInfo();
}

} // namespace Lodar
