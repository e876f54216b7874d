// Recommendations: action lists with inferred prerequisites, merging, graphs and records.
#include "qor/lodar/algo/drmRecommendation.h"

#include "qor/lodar/algo/drmDump.h"
#include "qor/lodar/algo/drmLoggers.h"

#include <algorithm>
#include <map>
#include <vector>

namespace Lodar {

namespace {

// Positions of the list, each added to the prerequisite positions of its dependents.
template <typename List, typename DependentsOf>
void Number(const List& list, DependentsOf dependents) {
   // If C depends on A and B in the list A, B, C, then C receives the positions 0 and 1. The Load
   // methods turn such positions back into edges.
   int32_t index = 0;
   for (const auto& node : list) {
      node->_pos = index;
      for (auto* dependent : dependents(*node)) {
         dependent->_prereqPos.insert(index);
      }
      ++index;
   }
}

// The test behind inferred prerequisites: an action that has a host as its source or power host
// goes before an action that targets the host. A migration off host 5 thus precedes one onto host
// 5.
bool InvolvesAsSourceOrPowerHost(const DrmActionBase& action, uint64_t host) {
   return action.Involves(kDrmKindSourceHost, host) || action.Involves(kDrmKindPowerHost, host);
}

} // namespace

bool DrmRecommendationIdLess::operator()(const DrmRecommendation* a,
                                         const DrmRecommendation* b) const {
   // Sets with this order treat equal ids as the same element, so a copy, which keeps its id,
   // cannot sit beside its original. An id must not change while its recommendation is in such a
   // set.
   return a->_id < b->_id;
}

DrmRecommendation::DrmRecommendation(int32_t rating, int32_t reason)
    : _rating(rating), _reason(reason), _id(DrmNextId()) {}

// The base part is built afresh, so list positions from an earlier numbering are not carried over.
DrmRecommendation::DrmRecommendation(const DrmRecommendation& other)
    : GraphNode(), _rating(other._rating), _reason(other._reason), _reason2(other._reason2),
      _id(other._id), _attr5(other._attr5) {
   // All actions are cloned before any edge is made, because a prerequisite may stand later in the
   // list than its dependent. Prerequisites outside this recommendation have no entry in the map
   // and are dropped.
   std::map<const DrmActionBase*, DrmActionBase*> copies;
   for (const auto& action : other._actions) {
      Pelion::Ref<DrmActionBase> copy = CloneAction(*action);
      copies[action.Get()] = copy.Get();
      _actions.push_back(copy);
   }
   for (const auto& action : other._actions) {
      for (const auto& prereq : action->_prerequisites) {
         auto found = copies.find(prereq.Get());
         if (found != copies.end()) {
            Lodar::AddPrerequisite(copies[action.Get()], found->second);
         }
      }
   }
}

// The id takes part, so two separately created recommendations differ even with equal actions.
// `_reason2` and the edges between recommendations are not compared.
bool DrmRecommendation::Equals(const GraphNode* other) const {
   const auto* o = dynamic_cast<const DrmRecommendation*>(other);
   if (o == nullptr || _rating != o->_rating || _reason != o->_reason ||
       _actions.size() != o->_actions.size() || _id != o->_id || _attr5 != o->_attr5) {
      return false;
   }
   // The sizes were found equal above, so `b` cannot run past its end. The same actions in another
   // order count as different.
   for (auto a = _actions.begin(), b = o->_actions.begin(); a != _actions.end(); ++a, ++b) {
      if ((*a)->NotEquals(b->Get())) {
         return false;
      }
   }
   return true;
}

bool DrmRecommendation::Involves(int32_t kind, uint64_t id) const {
   for (const auto& action : _actions) {
      if (action->Involves(kind, id)) {
         return true;
      }
   }
   return false;
}

void DrmRecommendation::ResolveMoRefs(const DrmDomainConfig& domain) {
   for (const auto& action : _actions) {
      action->ResolveMoRefs(domain);
   }
}

void DrmRecommendation::SetAutomatic(bool automatic) {
   for (const auto& action : _actions) {
      action->_automatic = automatic;
   }
}

void DrmRecommendation::GetActionsOfType(int32_t type, DrmActionList& out) const {
   for (const auto& action : _actions) {
      if (action->_type == type) {
         out.push_back(action);
      }
   }
}

void DrmRecommendation::FindActionsInvolving(DrmActionList::const_iterator stop, int32_t kind,
                                             uint64_t id, DrmActionList& out) const {
   // `stop` must be an iterator of this list; passing its end searches all actions.
   for (auto it = _actions.begin(); it != _actions.end() && it != stop; ++it) {
      if ((*it)->Involves(kind, id)) {
         out.push_back(*it);
      }
   }
}

DrmActionList::iterator DrmRecommendation::InsertAction(DrmActionList::iterator position,
                                                        Pelion::Ref<DrmActionBase> action) {
   // Taken before the move below, which hands the reference to the list.
   DrmActionBase* added = action.Get();
   auto at = _actions.insert(position, std::move(action));
   const uint64_t host = added->GetTargetHostId();
   // The new action waits for earlier ones that have its target as source or power host. If a
   // migration off host 5 is already listed, a new action onto host 5 gets it as a prerequisite.
   if (at != _actions.begin() && host != kDrmNoId) {
      DrmActionList earlier;
      FindActionsInvolving(at, kDrmKindSourceHost, host, earlier);
      FindActionsInvolving(at, kDrmKindPowerHost, host, earlier);
      for (const auto& prereq : earlier) {
         Lodar::AddPrerequisite(added, prereq.Get());
      }
   }
   // The opposite direction: later actions that target a host the new action leaves or powers now
   // wait for it.
   for (auto it = std::next(at); it != _actions.end(); ++it) {
      if (InvolvesAsSourceOrPowerHost(*added, (*it)->GetTargetHostId())) {
         Lodar::AddPrerequisite(it->Get(), added);
      }
   }
   return at;
}

void DrmRecommendation::RemoveAction(DrmActionBase* action) {
   // Holds the action through the whole method, since the edges and list entries removed below may
   // be its last other references.
   Pelion::Ref<DrmActionBase> keep(action);
   // Copied because RemovePrerequisite changes the set that would otherwise be walked; the
   // prerequisites below are copied for the same reason.
   const std::vector<DrmActionBase*> dependents(action->_dependents.begin(),
                                                action->_dependents.end());
   for (DrmActionBase* dependent : dependents) {
      Lodar::RemovePrerequisite(dependent, action);
   }
   const DrmActionSet prerequisites = action->_prerequisites;
   for (const auto& prereq : prerequisites) {
      Lodar::RemovePrerequisite(action, prereq.Get());
   }
   // Compares pointers, so an equal but separate action stays in the list.
   _actions.remove_if([&](const Pelion::Ref<DrmActionBase>& a) { return a.Get() == action; });
}

// The source's action objects are shared, not cloned, so edges added here are also seen through
// the source. An action equal to one already present is folded into it; the others are added in a
// way that depends on the mode and on `position`.
void DrmRecommendation::MergeActions(DrmActionList::iterator position, DrmActionList::iterator end,
                                     const DrmRecommendation& source, bool insertMode) {
   for (const auto& a : source._actions) {
      auto same =
          std::find_if(_actions.begin(), _actions.end(),
                       [&](const Pelion::Ref<DrmActionBase>& x) { return x->Equals(a.Get()); });
      if (same != _actions.end()) {
         // State 0 in either of the two equal actions wins.
         if (a->_state == 0) {
            (*same)->_state = 0;
         }
         // Whatever waited for the duplicate now waits for the action kept, which is the one in
         // this list. The copy is needed because the loop removes edges from the original set.
         const std::vector<DrmActionBase*> dependents(a->_dependents.begin(), a->_dependents.end());
         for (DrmActionBase* dependent : dependents) {
            Lodar::AddPrerequisite(dependent, same->Get());
            Lodar::RemovePrerequisite(dependent, a.Get());
         }
         continue;
      }
      // In this mode `position` must point at an action, not at the end, as it becomes a
      // prerequisite of each action appended.
      if (!insertMode) {
         Lodar::AddPrerequisite(a.Get(), position->Get());
         _actions.push_back(a);
         continue;
      }
      // The action is appended behind the update, so the edge, not the list order, makes the
      // update wait for it.
      if (position != end && (*position)->_type == kDrmActionInfraUpdateHa) {
         Lodar::AddPrerequisite(position->Get(), a.Get());
         _actions.push_back(a);
         continue;
      }
      // Inserting into a list leaves `position` valid, so source actions keep their order: merging
      // A, B before X gives A, B, X.
      _actions.insert(position, a);
      for (auto it = position; it != _actions.end(); ++it) {
         const uint64_t host = (*it)->GetTargetHostId();
         if (host != kDrmNoId && InvolvesAsSourceOrPowerHost(*a, host)) {
            Lodar::AddPrerequisite(it->Get(), a.Get());
         }
      }
   }
}

void DrmRecommendation::Dump(FILE* file) const {
   std::fprintf(file, "DrmRecommendation\t%d\t%llu\t%d\t%d\t%d\t%zu\n", _rating,
                static_cast<unsigned long long>(_id), _attr5, _reason, _reason2, _actions.size());
   // Must run before the first action is written, because Load rebuilds the edges from these
   // positions. It changes fields of the actions although Dump is const.
   Number(_actions, [](const DrmActionBase& a) { return a._dependents; });
   for (const auto& action : _actions) {
      // The type goes ahead of the action's own record because Load needs it to create the right
      // object before reading the rest.
      std::fprintf(file, "%d\t", action->_type);
      action->Dump(file);
   }
   GraphNode::Dump(file);
}

// Appends to `_actions`, so it expects a fresh object. After a false return the actions read so
// far are still in the list, and the object should be discarded.
bool DrmRecommendation::Load(FILE* file) {
   unsigned long long id = _id;
   int count = 0;
   DrmDumpScan(file, "DrmRecommendation\t%d\t%llu\t%d\t%d\t%d\t%d\n", &_rating, &id, &_attr5,
               &_reason, &_reason2, &count);
   _id = id;
   std::vector<DrmActionBase*> byPosition;
   // The end-of-file test stops the loop when the count promises more actions than the file holds.
   for (int i = 0; i < count && !std::feof(file); ++i) {
      int type = 0;
      DrmDumpScan(file, "%d\t", &type);
      Pelion::Ref<DrmActionBase> action = CreateAction(type);
      if (!action) {
         DrmLog(Pelion::Service::kLogError, "DrmRecommendation::Load: unknown action type %1",
                type);
         return false;
      }
      if (!action->Load(file)) {
         return false;
      }
      byPosition.push_back(action.Get());
      _actions.push_back(action);
   }
   // Edges wait until all actions exist, since a prerequisite may have a higher position than its
   // dependent. Positions outside the list are ignored: with 3 actions only 0 to 2 are used.
   for (DrmActionBase* action : byPosition) {
      for (int32_t p : action->_prereqPos) {
         if (p >= 0 && static_cast<size_t>(p) < byPosition.size()) {
            Lodar::AddPrerequisite(action, byPosition[p]);
         }
      }
   }
   return GraphNode::Load(file);
}

// The forward edge holds a reference while the back edge is a plain pointer, so `_dependents`
// keeps nothing alive.
void AddPrerequisite(DrmRecommendation* rec, DrmRecommendation* prereq) {
   rec->_prerequisites.insert(Pelion::Ref<DrmRecommendation>(prereq));
   prereq->_dependents.insert(rec);
}

void RemovePrerequisite(DrmRecommendation* rec, DrmRecommendation* prereq) {
   // The back edge goes first, because erasing the forward one may release the last reference to
   // `prereq`.
   prereq->_dependents.erase(rec);
   auto found = rec->_prerequisites.find(Pelion::Ref<DrmRecommendation>(prereq));
   if (found != rec->_prerequisites.end()) {
      rec->_prerequisites.erase(found);
   }
}

// Walks the prerequisites with an explicit stack. If C needs B and B needs A, asking whether C
// depends on A checks B first, pushes it, and then finds A among B's prerequisites.
bool DependsOn(const DrmRecommendation* rec, const DrmRecommendation* other) {
   std::set<const DrmRecommendation*> visited{rec};
   std::vector<const DrmRecommendation*> stack{rec};
   while (!stack.empty()) {
      const DrmRecommendation* current = stack.back();
      stack.pop_back();
      for (const auto& prereq : current->_prerequisites) {
         // Ids are compared, not pointers, so `other` may be a copy. A recommendation depends on
         // itself only when it lies on a cycle.
         if (prereq->_id == other->_id) {
            return true;
         }
      }
      for (const auto& prereq : current->_prerequisites) {
         if (visited.insert(prereq.Get()).second) {
            stack.push_back(prereq.Get());
         }
      }
   }
   return false;
}

bool CompareById(const DrmRecommendation* a, const DrmRecommendation* b) {
   return a->_id < b->_id;
}

DrmRecommendationList CopyRecommendations(const DrmRecommendationList& list) {
   DrmRecommendationList copies;
   std::map<const DrmRecommendation*, DrmRecommendation*> byOriginal;
   for (const auto& rec : list) {
      Pelion::Ref<DrmRecommendation> copy(new DrmRecommendation(*rec));
      byOriginal[rec.Get()] = copy.Get();
      copies.push_back(copy);
   }
   // A second pass, as a prerequisite may come later in the list. Edges to recommendations outside
   // the list are dropped, so the copies refer only to each other.
   for (const auto& rec : list) {
      for (const auto& prereq : rec->_prerequisites) {
         auto found = byOriginal.find(prereq.Get());
         if (found != byOriginal.end()) {
            AddPrerequisite(byOriginal[rec.Get()], found->second);
         }
      }
   }
   return copies;
}

void GetActionsOfType(const DrmRecommendationList& list, int32_t type, DrmActionList& out) {
   for (const auto& rec : list) {
      rec->GetActionsOfType(type, out);
   }
}

bool RecommendationsInvolveEntity(const DrmRecommendationList& list, int32_t kind, uint64_t id,
                                  int32_t excludedState) {
   for (const auto& rec : list) {
      for (const auto& action : rec->_actions) {
         // Actions in state 4 never count, and `excludedState` rules out one more state; passing 4
         // rules out no other.
         if (action->_state != 4 && action->_state != excludedState && action->Involves(kind, id)) {
            return true;
         }
      }
   }
   return false;
}

bool RecommendationsInvolveAnyOf(const DrmRecommendationList& list, int32_t kind,
                                 const DrmIdSet& ids, int32_t excludedState) {
   for (uint64_t id : ids) {
      if (RecommendationsInvolveEntity(list, kind, id, excludedState)) {
         return true;
      }
   }
   return false;
}

void NumberRecommendations(const DrmRecommendationList& list) {
   Number(list, [](const DrmRecommendation& r) { return r._dependents; });
}

// The id is read from `_vm`, since `vm` has been moved from by then. This relies on `_vm` being
// declared before `_vmId`, and `vm` must not be null.
DrmInitPlaceVm::DrmInitPlaceVm(Pelion::Ref<DrmVm> vm) : _vm(std::move(vm)), _vmId(_vm->GetId()) {}

void DrmInitPlaceVm::Dump(FILE* file) const {
   std::fprintf(file, "DrmInitPlaceVm\t%llu\n", static_cast<unsigned long long>(_vmId));
   GraphNode::Dump(file);
}

// Restores the id but not the VM object, so `_vm` stays empty after loading.
bool DrmInitPlaceVm::Load(FILE* file) {
   unsigned long long id = _vmId;
   DrmDumpScan(file, "DrmInitPlaceVm\t%llu\n", &id);
   _vmId = id;
   return GraphNode::Load(file);
}

void DrmInitPlaceGroup::AddPrerequisite(DrmInitPlaceGroup* prereq) {
   _prerequisites.insert(Pelion::Ref<DrmInitPlaceGroup>(prereq));
   prereq->_dependents.insert(this);
}

std::string DrmInitPlaceGroup::ToString() const {
   std::string text = "[ ";
   for (const auto& entry : _vms) {
      // Falls back to the stored id for an entry without a VM object, such as a loaded one. VMs 7
      // and 9 give "[ 7,9,]" and an empty group gives "[ ]".
      text += std::to_string(entry->_vm ? entry->_vm->GetId() : entry->_vmId) + ",";
   }
   return text + "]";
}

void DrmInitPlaceGroup::Dump(FILE* file) const {
   std::fputs("DrmInitPlaceGroup\t", file);
   // Numbered before the entries are written, so that each record can carry its prerequisite
   // positions.
   Number(_vms, [](const DrmInitPlaceVm& v) { return v._dependents; });
   std::fprintf(file, "%zu\n", _vms.size());
   for (const auto& entry : _vms) {
      entry->Dump(file);
   }
   GraphNode::Dump(file);
}

bool DrmInitPlaceGroup::Load(FILE* file) {
   int count = 0;
   DrmDumpScan(file, "DrmInitPlaceGroup\t%d\n", &count);
   std::vector<DrmInitPlaceVm*> byPosition;
   for (int i = 0; i < count && !std::feof(file); ++i) {
      Pelion::Ref<DrmInitPlaceVm> entry(new DrmInitPlaceVm());
      if (!entry->Load(file)) {
         return false;
      }
      byPosition.push_back(entry.Get());
      _vms.push_back(entry);
   }
   // Both sides of each edge are set by hand here, once all entries exist; positions outside the
   // list are ignored.
   for (DrmInitPlaceVm* entry : byPosition) {
      for (int32_t p : entry->_prereqPos) {
         if (p >= 0 && static_cast<size_t>(p) < byPosition.size()) {
            entry->_prerequisites.insert(Pelion::Ref<DrmInitPlaceVm>(byPosition[p]));
            byPosition[p]->_dependents.insert(entry);
         }
      }
   }
   return GraphNode::Load(file);
}

} // namespace Lodar
