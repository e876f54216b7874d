// VMs bound by VM-to-VM affinity, treated as one consumer: affinity groups and sets of groups.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmConsumer.h"
#include "qor/lodar/algo/drmEntities.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Lodar {

class DrmSnapshot;

// More VMs first; equal counts by ascending id.
struct ConsumerSizeOrder {
   bool operator()(const DrmResourceConsumerInfo* a, const DrmResourceConsumerInfo* b) const;
   template <typename A, typename B>
   bool operator()(const Pelion::Ref<A>& a, const Pelion::Ref<B>& b) const {
      return (*this)(a.Get(), b.Get());
   }
};

// By weighted entitlement, then weighted capped demand, both descending; then ascending id.
struct ConsumerWeightOrder {
   float weights[kDrmNumResources] = {};
   std::vector<int32_t> resources;
   bool operator()(const DrmResourceConsumerInfo* a, const DrmResourceConsumerInfo* b) const;
};

// Members are plain pointers to views the snapshot owns.
class DrmAffinGroupInfo : public DrmResourceConsumerInfo, public DrmObject {
public:
   DrmAffinGroupInfo();
   ~DrmAffinGroupInfo() override;

   uint64_t GetHostId() const override;
   int32_t GetConsumerKind() const override { return 1; }
   bool IsFullyAutomated() const override;
   bool IsAutomationDisabled() const override;
   bool IsMigrating() const override;
   bool IsMoved() const override;
   void SetDestination(uint64_t hostId) override;
   uint64_t GetRecordedHostId() const override;
   bool CheckHost(const DrmRebalHost& host, bool second, FaultEntry& out) const override;
   bool PassesHostFilter(const DrmRebalHost& host, bool second, FaultEntry& out) const override;
   int32_t GetDemandOnHost(int rsc, const DrmRebalHost& host) const override;
   int32_t GetDemandOnDrmHost(int rsc, const DrmHost* host) const override;
   int32_t GetEntitlement(int rsc) const override;
   bool IsPoweringOn() const override;
   int32_t GetActiveMemory() const override;
   int32_t GetConsumedMemory() const override;
   int32_t GetNumVcpus() const override;
   int32_t GetNumFtVms() const override;
   bool HoldsReservationWhenOff() const override;
   bool IsFt() const override;
   int32_t GetMemoryOverheadEstimate() const override;
   int32_t GetRangeValue(int kind) const override;
   int32_t GetCappedDemand(int rsc) const override;
   int32_t GetCappedDemandForMove(int rsc, uint64_t hostId) const override;
   int32_t GetDemandUpper(int rsc) const override;
   int32_t GetStorageDemand(int rsc) const override;
   int32_t GetDemandLower(int rsc) const override;
   float GetMigrationTime() const override;
   float GetDownTime() const override;
   bool HasVmId(uint64_t id) const override;
   int32_t GetUsage(int rsc) const override;
   int32_t GetVmRecordField7() const override;
   int32_t GetVmUnrecordedField() const override;
   void SetFixed(bool fixed) override;
   bool IsFixed() const override;
   int32_t GetVmCount() const override { return static_cast<int32_t>(_members.size()); }
   uint64_t GetId() const override;
   bool IsSpare() const override;
   const DrmIdSet& GetCandidateHosts() const override { return _candidateHosts; }
   const DrmIdSet& GetCompatibleHostsNoHardRules() const override {
      return _compatibleHostsNoHardRules;
   }
   const DrmIdSet& GetAffineVms() const override { return _affineVms; }
   const std::string& GetName() const override;
   int32_t GetNetworkFigure(int i) const override;
   bool IsUnplacedPowerOn() const override;
   int32_t GetType() const override { return 4; }

   // A consumer already held is not added again.
   virtual void AddMember(DrmRebalVm* member);
   // With `rebuild`, the merged sets are made again from the remaining members.
   virtual void RemoveMember(DrmRebalVm* member, bool rebuild);
   virtual void SetCandidateHosts(const DrmIdSet& hosts) { _candidateHosts = hosts; }
   virtual const DrmIdSet& GetMemberIds() const { return _memberIds; }
   virtual void MergeMember(const DrmRebalVm& member);

   // Same members (the caller rebinds them) and copies of the id sets.
   Pelion::Ref<DrmAffinGroupInfo> Copy() const;
   // Every member replaced by the view of the same id in `snapshot`; members it lacks leave.
   void RebindMembers(const DrmSnapshot& snapshot);

   DrmIdSet _affineVms;
   DrmIdSet _incompatibleVms;
   DrmIdSet _candidateHosts;
   DrmIdSet _compatibleHostsNoHardRules;
   DrmIdSet _memberIds;
};

class DrmAffinSetInfo : public DrmAffinGroupInfo {
public:
   using GroupSet = std::set<Pelion::Ref<DrmAffinGroupInfo>, ConsumerSizeOrder>;

   explicit DrmAffinSetInfo(const GroupSet& groups);
   ~DrmAffinSetInfo() override;

   int32_t GetConsumerKind() const override { return 2; }
   // The host all members share; all ones when two differ.
   uint64_t GetHostId() const override;

   void RemoveGroup(const Pelion::Ref<DrmAffinGroupInfo>& group);
   // Removes the groups that may not move away from hostId; true when one of them was fixed
   // and not spare.
   bool FilterGroups(uint64_t hostId);

   GroupSet _groups;
};

// The group the consumer should join on hostId: an affine VM's other group there, a new
// empty group for a VM whose group has more members, or none.
Pelion::Ref<DrmAffinGroupInfo> FindAffinityGroupOnHost(const DrmResourceConsumerInfo& consumer,
                                                       const DrmSnapshot& snapshot,
                                                       uint64_t hostId);

} // namespace Lodar
