// Recommendations (ordered actions proposed together) and the initial-placement input.
#pragma once

#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmVm.h"

#include <list>
#include <set>
#include <string>

namespace Lodar {

class DrmRecommendation;

struct DrmRecommendationIdLess {
   bool operator()(const DrmRecommendation* a, const DrmRecommendation* b) const;
   bool operator()(const Pelion::Ref<DrmRecommendation>& a,
                   const Pelion::Ref<DrmRecommendation>& b) const {
      return (*this)(a.Get(), b.Get());
   }
};

using DrmActionList = std::list<Pelion::Ref<DrmActionBase>>;
using DrmRecommendationList = std::list<Pelion::Ref<DrmRecommendation>>;

class DrmRecommendation : public GraphNode {
public:
   // Draws its id from the process-wide counter.
   DrmRecommendation(int32_t rating, int32_t reason);
   // Same id and attributes; the actions deep-copied with the edges between them; no edges to
   // other recommendations.
   DrmRecommendation(const DrmRecommendation& other);

   virtual bool Equals(const GraphNode* other) const;
   bool NotEquals(const GraphNode* other) const { return !Equals(other); }
   virtual bool Involves(int32_t kind, uint64_t id) const;
   virtual void ResolveMoRefs(const DrmDomainConfig& domain);
   virtual void SetAutomatic(bool automatic);

   void GetActionsOfType(int32_t type, DrmActionList& out) const;
   // Actions before `stop` that involve the entity.
   void FindActionsInvolving(DrmActionList::const_iterator stop, int32_t kind, uint64_t id,
                             DrmActionList& out) const;
   // Inserts before `position` and infers prerequisites from the hosts involved.
   DrmActionList::iterator InsertAction(DrmActionList::iterator position,
                                        Pelion::Ref<DrmActionBase> action);
   // Removes every edge of the action and every occurrence of it.
   void RemoveAction(DrmActionBase* action);
   void SwapActions(DrmActionList& actions) { _actions.swap(actions); }
   void MergeActions(DrmActionList::iterator position, DrmActionList::iterator end,
                     const DrmRecommendation& source, bool insertMode);

   void Dump(FILE* file) const override;
   // False, with a log line, for an action type the loader does not know.
   bool Load(FILE* file) override;

   DrmActionList _actions;
   int32_t _rating;
   int32_t _reason;
   // The reason of the move carried out; 40 for none.
   int32_t _reason2 = 40;
   std::set<Pelion::Ref<DrmRecommendation>, DrmRecommendationIdLess> _prerequisites;
   std::set<DrmRecommendation*, DrmRecommendationIdLess> _dependents;
   uint64_t _id;
   int32_t _attr5 = 0;
};

void AddPrerequisite(DrmRecommendation* rec, DrmRecommendation* prereq);
void RemovePrerequisite(DrmRecommendation* rec, DrmRecommendation* prereq);
// True when `other` is a direct or indirect prerequisite of `rec`; safe on cycles.
bool DependsOn(const DrmRecommendation* rec, const DrmRecommendation* other);
bool CompareById(const DrmRecommendation* a, const DrmRecommendation* b);
// Copies each recommendation and the edges between them.
DrmRecommendationList CopyRecommendations(const DrmRecommendationList& list);
void GetActionsOfType(const DrmRecommendationList& list, int32_t type, DrmActionList& out);
bool RecommendationsInvolveEntity(const DrmRecommendationList& list, int32_t kind, uint64_t id,
                                  int32_t excludedState);
bool RecommendationsInvolveAnyOf(const DrmRecommendationList& list, int32_t kind,
                                 const DrmIdSet& ids, int32_t excludedState);
// Positions from 0 in list order, added to the dependents' prerequisite positions.
void NumberRecommendations(const DrmRecommendationList& list);

// One VM to place.
class DrmInitPlaceVm : public GraphNode {
public:
   DrmInitPlaceVm() = default;
   explicit DrmInitPlaceVm(Pelion::Ref<DrmVm> vm);
   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;

   Pelion::Ref<DrmVm> _vm;
   uint64_t _vmId = kDrmNoId;
   std::set<Pelion::Ref<DrmInitPlaceVm>> _prerequisites;
   std::set<DrmInitPlaceVm*> _dependents;
   Pelion::Ref<DrmActionBase> _placeAction;
};

// VMs placed together.
class DrmInitPlaceGroup : public GraphNode {
public:
   virtual void AddVm(Pelion::Ref<DrmInitPlaceVm> vm) { _vms.push_back(std::move(vm)); }
   virtual const std::list<Pelion::Ref<DrmInitPlaceVm>>& GetVms() const { return _vms; }
   // This group waits for `prereq`.
   virtual void AddPrerequisite(DrmInitPlaceGroup* prereq);
   // "[ " then "<vm id>," per entry, then "]".
   std::string ToString() const override;

   void Dump(FILE* file) const override;
   bool Load(FILE* file) override;

   std::list<Pelion::Ref<DrmInitPlaceVm>> _vms;
   std::set<Pelion::Ref<DrmInitPlaceGroup>> _prerequisites;
   std::set<DrmInitPlaceGroup*> _dependents;
};

} // namespace Lodar
