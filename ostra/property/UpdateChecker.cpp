// The update checker and its per-object history.
#include "ostra/property/UpdateChecker.h"

#include "ostra/nalva/Nalva.h"
#include "ostra/property/PropertyProvider.h"

#include <cstdlib>

namespace Ostra::PropertyProviderGraph {

using Core::PropertyCollector;
using Kind = PropertyCollector::ObjectUpdate::Kind;

namespace {

// The provider of the reference, or null when there is none.
PropertyProvider* FindProvider(AdapterServer* adapter, MoRef* reference,
                               Pelion::Ref<ManagedObject>& holder) {
   // The caller's holder keeps the object referenced while the raw provider pointer is in use, so
   // it must outlive that pointer. The cast gives null both for an empty holder and for an object
   // that is not a provider.
   adapter->FindObject(reference, holder);
   return dynamic_cast<PropertyProvider*>(holder.Get());
}

} // namespace

// The checker's record of one object: a ring of past journal versions plus the changes fetched but
// not yet reported. The graph drives it through Update, Report and Removed. Report compares the
// current state with the entry at the base version to choose between enter, modify, leave and
// nothing.
class UpdateChecker::NodeHelper : public Pelion::ObjectImpl, public Graph::NodeHelper {
public:
   // State of the object from one filter version on, valid until the next entry. For example {7,
   // -42} means that at filter version 7 the journal stood at 42 and the object was not reported.
   struct Entry {
      uint64_t filterVersion = 0;
      // Negated while not reported; 0: the object did not exist.
      int64_t journalVersion = 0;
   };

   NodeHelper(MoRef* reference, NodeType* nodeType, UpdateChecker* checker, bool startObject)
       : reference(reference), nodeType(nodeType), checker(checker), startObject(startObject),
         history(checker->historySize) {}

   uint64_t LastFilterVersion() const { return recorded == 0 ? 0 : Newest().filterVersion; }

   // Walks from the newest entry back over those still in the ring. With entries at filter
   // versions 3, 5 and 9, asking for 6 gives the one at 5. Null means that nothing retained is
   // that old.
   const Entry* EntryAtOrBefore(uint64_t filterVersion) const {
      uint32_t examined = std::min<uint32_t>(recorded, Size());
      for (uint32_t k = 0; k < examined; ++k) {
         const Entry& entry = history[(recorded - 1 - k) % Size()];
         if (entry.filterVersion <= filterVersion) {
            return &entry;
         }
      }
      return nullptr;
   }

   // An unchanged state is not written again, so the newest entry's filter version tells when the
   // object last changed. Zero has no sign: a missing object looks the same whether reported or
   // not.
   void RecordVersion(int64_t version) {
      int64_t stored = reported ? version : -version;
      if (recorded != 0 && Newest().journalVersion == stored) {
         return;
      }
      Write(stored);
   }

   // Call after `reported` has changed: it rewrites the newest journal version with the matching
   // sign, -42 becoming 42 when the object turns reported. A newest entry of 0 stays as it is.
   void FlipReported() {
      if (recorded == 0) {
         return;
      }
      int64_t newest = Newest().journalVersion;
      if ((newest < 0 && reported) || (newest > 0 && !reported)) {
         Write(-newest);
      }
   }

   void Register(PropertyProvider* provider) {
      provider->AddListener(checker->listener.Get(), &nodeType->GetInterestSet());
   }

   void Unregister() {
      try {
         Pelion::Ref<ManagedObject> holder;
         if (PropertyProvider* provider =
                 FindProvider(checker->adapter.Get(), reference.Get(), holder)) {
            provider->RemoveListener(checker->listener.Get());
         }
      } catch (const Pelion::Exception&) {
         // The object is gone, and its journal with it.
      }
   }

   // Brings history and pending changes up to date, starting from the journal version known at the
   // checker's base version. Changes still pending from an earlier call are kept instead of being
   // fetched again, unless the object has just become reported.
   void Update(bool reportedNow, Graph::UpdateReceiver& receiver) override {
      int64_t base = 0;
      const Entry* atBase = EntryAtOrBefore(checker->baseVersion);
      if (atBase != nullptr) {
         // The sign carries only the reported flag, while the journal needs the plain version.
         base = std::llabs(atBase->journalVersion);
      }
      if (atBase != nullptr && atBase->journalVersion != 0 && resetMark != 0) {
         // True while the last entry before the replacement is still in the ring. With 4 slots, a
         // mark of 3 and 5 recorded, 5 - 3 = 2, so slot 2 still holds it; at 7 recorded it has
         // been overwritten.
         if (recorded - resetMark < Size()) {
            const Entry& beforeReset = history[(resetMark - 1) % Size()];
            if (atBase->filterVersion <= beforeReset.filterVersion) {
               // The base version belongs to the replaced object's journal and means nothing to
               // the new one, so everything is read from 0. Recording 0 first matters too: if the
               // new journal happened to stand at the old number, RecordVersion would take it for
               // no change.
               RecordVersion(0);
               base = 0;
            }
         } else {
            // The ring now holds only entries written after the replacement, so the mark has no
            // more use.
            resetMark = 0;
         }
      }
      bool flagChanged = reportedNow != reported;
      if (flagChanged) {
         reported = reportedNow;
         // An object that starts being reported needs its full values, not just those changed
         // since the base, so pending differences are dropped and Fetch reads from 0.
         if (reported && base != 0) {
            pendingChanges = nullptr;
            pendingMissing = nullptr;
            base = 0;
         }
         if (pendingChanges) {
            FlipReported();
         }
      }
      if (!pendingChanges) {
         Fetch(receiver, base);
         // Fetch records nothing when the version has not moved, so the new sign must be written
         // here or Report would see no change.
         if (!pendingChanges && flagChanged) {
            FlipReported();
         }
      }
   }

   void Report() override {
      // Tells the final loop in Compute that this helper has had its turn.
      reportMarked = false;
      if (LastFilterVersion() <= checker->baseVersion) {
         return;
      }
      Pelion::Ref<ChangeArray> changes;
      Pelion::Ref<MissingPropertyArray> missingProperties;
      changes.Swap(pendingChanges);
      missingProperties.Swap(pendingMissing);
      // Checked after the swaps, so that a suppressed report still discards the pending arrays.
      // Outside Compute there is no object set to append to.
      if (checker->suppressReports) {
         return;
      }
      const Entry* atBase = EntryAtOrBefore(checker->baseVersion);
      bool before = atBase != nullptr && atBase->journalVersion > 0;
      bool goneBefore = atBase != nullptr && atBase->journalVersion == 0;
      Kind kind;
      if (reported && !missing) {
         if (!changes) {
            changes = new ChangeArray();
         }
         if (!missingProperties) {
            missingProperties = new MissingPropertyArray();
         }
         // Whatever was fetched served the traversal alone. The object still enters, with empty
         // sets, and later changes to it give no modify.
         if (!nodeType->HasReportedPaths()) {
            changes = new ChangeArray();
            missingProperties = new MissingPropertyArray();
         } else if (nodeType->HasTraversalOnlyPaths()) {
            changes = RemoveTraversalOnly(changes.Get(), [](Any* element) -> const std::string& {
               return static_cast<PropertyCollector::Change*>(element)->GetName().GetText();
            });
            missingProperties = RemoveTraversalOnly(
                missingProperties.Get(), [](Any* element) -> const std::string& {
                   return static_cast<PropertyCollector::MissingProperty*>(element)
                       ->GetPath()
                       .GetText();
                });
         }
         if (before) {
            if (changes->GetLength() == 0 && missingProperties->GetLength() == 0) {
               return;
            }
            kind = Kind::modify;
         } else {
            kind = Kind::enter;
         }
      } else {
         // A start object that cannot be found is listed as missing instead of leaving. An entry
         // of 0 at the base means it was already gone then, so it is not listed again.
         if (startObject && missing && !goneBefore) {
            Pelion::Ref<Fault::ManagedObjectNotFound> fault(new Fault::ManagedObjectNotFound());
            fault->SetObj(reference.Get());
            Pelion::Ref<PropertyCollector::MissingObject> missingObject(
                new PropertyCollector::MissingObject());
            missingObject->SetObj(reference.Get());
            missingObject->SetFault(fault.Get());
            checker->missingSet->Append(missingObject.Get());
            return;
         }
         // An object that was not reported at the base has nothing to leave.
         if (!before) {
            return;
         }
         changes = nullptr;
         missingProperties = nullptr;
         kind = Kind::leave;
      }
      Pelion::Ref<PropertyCollector::ObjectUpdate> update(new PropertyCollector::ObjectUpdate());
      update->SetKind(kind);
      update->SetObj(reference.Get());
      if (changes) {
         update->SetChangeSet(changes.Get());
      }
      if (missingProperties) {
         update->SetMissingSet(missingProperties.Get());
      }
      checker->AddUpdate(update.Get());
   }

   void Removed() override {
      removed = true;
      // The same bound as in Age. With a history of 10 and a last change at 5, the helper goes at
      // once from version 15 on. Age does not return to helpers it has passed, so this case must
      // be handled here.
      if (LastFilterVersion() + checker->historySize <= checker->currentVersion) {
         checker->Erase(this);
         return;
      }
      // Keeps the helper for a while with a newest entry of 0, so that a leave can still be
      // reported; Age erases it later.
      RecordVersion(0);
   }

   const Pelion::Ref<MoRef> reference;
   NodeType* nodeType;
   UpdateChecker* const checker;
   const bool startObject;
   bool reported = false;
   bool missing = false;
   bool removed = false;
   bool reportMarked = false;
   bool registerAgain = false;
   // Value of `recorded` when the object was last replaced: entries counted before it come from
   // the old journal. 0 means there is no replacement to consider.
   uint32_t resetMark = 0;
   // Counts all entries written, without wrapping at the ring's size; the slot is found by modulo.
   uint32_t recorded = 0;
   bool linked = false;
   // Meaningful only while `linked` is true.
   Recency::iterator position;

private:
   uint32_t Size() const { return static_cast<uint32_t>(history.size()); }
   const Entry& Newest() const { return history[(recorded - 1) % Size()]; }
   Entry& Newest() { return history[(recorded - 1) % Size()]; }

   // Keeps one entry per filter version: a second write at the current version replaces the first.
   // Moving the helper to the front keeps the recency list ordered from newest to oldest change,
   // which Compute and Age rely on.
   void Write(int64_t stored) {
      if (recorded != 0 && Newest().filterVersion == checker->currentVersion) {
         Newest().journalVersion = stored;
      } else {
         history[recorded % Size()] = {checker->currentVersion, stored};
         ++recorded;
      }
      checker->MoveToFront(this);
   }

   void Fetch(Graph::UpdateReceiver& receiver, int64_t base) {
      // Without reported paths the values go to the graph alone, so entries below a path will do
      // even when partial updates are off.
      bool reportSubPaths = checker->partialUpdates || !nodeType->HasReportedPaths();
      bool wasMissing = missing;
      int64_t version = base;
      try {
         Pelion::Ref<ManagedObject> holder;
         PropertyProvider* provider = FindProvider(checker->adapter.Get(), reference.Get(), holder);
         missing = provider == nullptr;
         if (provider != nullptr) {
            // A replaced object's journal dropped the listener even when the new object is
            // found at once; without registering again its changes would never be seen.
            if (wasMissing || registerAgain) {
               Register(provider);
               registerAgain = false;
            }
            if (!nodeType->GetInterestSet().empty()) {
               version = provider->_GetChanges(base, nodeType->GetInterestSet(),
                                               nodeType->HasNestedPaths(), reportSubPaths,
                                               pendingChanges, pendingMissing);
            }
         }
      } catch (const Pelion::WrongThreadException&) {
         // No caller to read for: not a sign that the object is gone.
         throw;
      } catch (const Pelion::Exception&) {
         missing = true;
         version = base;
      }
      // Covers both a lookup without a provider and an exception. The 0 entry is what later makes
      // Report send a leave or a missing object.
      if (missing) {
         RecordVersion(0);
         receiver.Gone();
         return;
      }
      if (version == base) {
         return;
      }
      RecordVersion(version);
      if (!nodeType->HasTraversalPaths()) {
         return;
      }
      if (pendingChanges) {
         const auto& elements = pendingChanges->GetElements();
         for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
            auto* change = static_cast<PropertyCollector::Change*>(it->Get());
            if (nodeType->IsTraversalPath(change->GetName().GetText(), reportSubPaths)) {
               receiver.OnValue(change->GetName().GetText(), change->GetVal());
            }
         }
      }
      if (pendingMissing) {
         const auto& elements = pendingMissing->GetElements();
         for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
            auto* gone = static_cast<PropertyCollector::MissingProperty*>(it->Get());
            if (nodeType->IsTraversalPath(gone->GetPath().GetText(), reportSubPaths)) {
               // A followed property that can no longer be read is passed on as null.
               receiver.OnValue(gone->GetPath().GetText(), nullptr);
            }
         }
      }
   }

   // The entries that concern reported paths, in their order; the same array when all do.
   template <typename Array, typename PathOf>
   Pelion::Ref<Array> RemoveTraversalOnly(Array* entries, PathOf pathOf) {
      std::vector<bool> keep(entries->GetLength(), true);
      const auto& elements = entries->GetElements();
      if (!checker->partialUpdates || !nodeType->HasNestedPaths()) {
         for (size_t i = 0; i < elements.size(); ++i) {
            keep[i] =
                !nodeType->IsTraversalOnly(pathOf(elements[i].Get()), checker->partialUpdates);
         }
      } else {
         // An entry concerns a reported path when one stands at or above it (the entry is part
         // of that value) or below it (the entry holds that value); it goes when it concerns
         // traversal-only paths alone, or when an entry kept before it already holds it.
         const PropertyPathSet& interest = nodeType->GetInterestSet();
         // Holds only the entries that passed, so a dropped entry cannot cover a later one.
         std::vector<std::string> kept;
         for (size_t i = 0; i < elements.size(); ++i) {
            const std::string& path = pathOf(elements[i].Get());
            const bool reported =
                std::any_of(interest.begin(), interest.end(), [&](const auto& candidate) {
                   return !nodeType->IsTraversalOnly(candidate, false) &&
                          (PropertyPath::IsPrefixOf(path, candidate) ||
                           PropertyPath::IsPrefixOf(candidate, path));
                });
            const bool covered =
                std::any_of(kept.begin(), kept.end(), [&](const std::string& enclosing) {
                   return PropertyPath::IsPrefixOf(path, enclosing);
                });
            keep[i] = reported && !covered;
            if (keep[i]) {
               kept.push_back(path);
            }
         }
      }
      if (std::find(keep.begin(), keep.end(), false) == keep.end()) {
         return Pelion::Ref<Array>(entries);
      }
      Pelion::Ref<Array> kept(new Array());
      for (size_t i = 0; i < elements.size(); ++i) {
         if (keep[i]) {
            kept->GetElements().push_back(elements[i]);
         }
      }
      return kept;
   }

   std::vector<Entry> history;
   Pelion::Ref<ChangeArray> pendingChanges;
   Pelion::Ref<MissingPropertyArray> pendingMissing;
};

// A history size of 0 is raised to 1, because ring slots are computed modulo the size.
UpdateChecker::UpdateChecker(AdapterServer* adapter, ChangeListener* listener, Rules* rules,
                             bool partialUpdates, uint32_t historySize,
                             uint64_t currentFilterVersion)
    : adapter(adapter), listener(listener), partialUpdates(partialUpdates),
      historySize(historySize == 0 ? 1 : historySize), helpers(10),
      currentVersion(currentFilterVersion) {
   helpers.max_load_factor(1.0f);
   // Created last because it is handed this checker: a call back into CreateHelper would find the
   // other members ready.
   graph = std::make_unique<Graph>(rules, this);
}

UpdateChecker::~UpdateChecker() {
   // The graph goes first, while the helpers it refers to still exist and before the loop below
   // walks the map, which a call to Removed could change.
   graph.reset();
   for (auto& [id, helper] : helpers) {
      helper->Unregister();
   }
}

Graph::NodeHelper* UpdateChecker::CreateHelper(MoRef* reference, NodeType* nodeType,
                                               bool startObject) {
   auto found = helpers.find(reference->GetId());
   // A helper kept after its removal is taken up again with its history, so Report can still tell
   // what was known at an older base.
   if (found != helpers.end()) {
      found->second->removed = false;
      found->second->nodeType = nodeType;
      return found->second.Get();
   }
   Pelion::Ref<NodeHelper> helper(new NodeHelper(reference, nodeType, this, startObject));
   // Cleared only once registration has succeeded. After an exception the helper counts as
   // missing, and Fetch registers it when the object is found.
   bool missing = true;
   try {
      Pelion::Ref<ManagedObject> holder;
      if (PropertyProvider* provider = FindProvider(adapter.Get(), reference, holder)) {
         helper->Register(provider);
         missing = false;
      }
   } catch (const Pelion::Exception&) {
   }
   helper->missing = missing;
   if (missing) {
      helper->RecordVersion(0);
   } else if (nodeType->GetInterestSet().empty()) {
      // With nothing to ask for, Fetch gets no version from the provider. This made-up version 1,
      // stored as -1, gives FlipReported a sign to turn when the object becomes reported.
      helper->RecordVersion(1);
   }
   helpers.emplace(reference->GetId(), helper);
   return helper.Get();
}

void UpdateChecker::Notify(const MoRef* reference, bool replaced) {
   graph->QueueVisit(reference);
   if (replaced) {
      auto found = helpers.find(reference->GetId());
      if (found != helpers.end()) {
         // Marks the border between the old and the new journal; Update decides later whether the
         // base lies before it.
         found->second->resetMark = found->second->recorded;
         found->second->registerAgain = true;
      }
   }
}

void UpdateChecker::MoveToFront(NodeHelper* helper) {
   Unlink(helper);
   recency.push_front(helper);
   helper->position = recency.begin();
   helper->linked = true;
}

void UpdateChecker::Unlink(NodeHelper* helper) {
   if (!helper->linked) {
      return;
   }
   // The aging position moves to the next older helper, or to none at the end of the list, so Age
   // does not continue from an erased node.
   if (agingTail == helper) {
      auto behind = std::next(helper->position);
      agingTail = behind != recency.end() ? *behind : nullptr;
   }
   recency.erase(helper->position);
   helper->linked = false;
}

void UpdateChecker::Erase(NodeHelper* helper) {
   // The map may hold the last other reference, and the helper is still used until the map entry
   // is gone.
   Pelion::Ref<NodeHelper> keep(helper);
   Unlink(helper);
   helper->Unregister();
   helpers.erase(helper->reference->GetId());
}

void UpdateChecker::AddUpdate(PropertyCollector::ObjectUpdate* update) {
   if (budget != -1 && objectSet->GetLength() >= static_cast<uint32_t>(budget)) {
      leftOver.emplace_back(update);
   } else {
      objectSet->Append(update);
   }
}

// Fills the update with what changed between the two versions, at most `limit` objects, or without
// limit for -1. Surplus updates wait in leftOver, and the walk pauses until later calls have
// delivered them: with 7 waiting and a limit of 3, calls deliver 3, 3 and 1, and the last one
// resumes the walk. Returns whether some object's history changed at `next`, which can be true
// with no object update added.
bool UpdateChecker::Compute(uint64_t base, uint64_t next, int32_t limit, FilterUpdate* update) {
   baseVersion = base;
   currentVersion = next;
   budget = limit;
   objectSet = update->GetObjectSet();
   missingSet = update->GetMissingSet();
   if (!leftOver.empty()) {
      size_t moved = budget == -1 ? leftOver.size()
                                  : std::min<size_t>(leftOver.size(), static_cast<size_t>(budget));
      for (size_t i = 0; i < moved; ++i) {
         objectSet->Append(leftOver[i].Get());
      }
      leftOver.erase(leftOver.begin(), leftOver.begin() + static_cast<long>(moved));
   } else {
      marked.clear();
      // Finds the helpers changed after the base; thanks to the list's order the search stops at
      // the first older one. They are then handled from the oldest change to the newest.
      auto oldest = recency.begin();
      while (oldest != recency.end() && (*oldest)->LastFilterVersion() > base) {
         ++oldest;
      }
      for (auto it = oldest; it != recency.begin();) {
         NodeHelper* helper = *--it;
         if (helper->reported && !helper->missing) {
            graph->QueueVisit(helper->reference.Get());
         } else {
            // Objects unreported or missing are not queued for a visit. They are reported after
            // the walk, unless the walk has reported them already.
            helper->reportMarked = true;
            marked.emplace_back(helper);
         }
      }
   }
   while (leftOver.empty() && graph->Step()) {
   }
   bool changed = !recency.empty() && recency.front()->LastFilterVersion() == next;
   if (leftOver.empty()) {
      for (const Pelion::Ref<NodeHelper>& helper : marked) {
         if (helper->reportMarked) {
            helper->Report();
         }
      }
      marked.clear();
      Age();
   }
   objectSet = nullptr;
   missingSet = nullptr;
   return changed;
}

void UpdateChecker::Age() {
   // The subtraction below is unsigned and would wrap around.
   if (currentVersion < historySize) {
      return;
   }
   uint64_t threshold = currentVersion - historySize;
   // Helpers from agingTail to the end of the list have been examined before, so the scan goes on
   // from there towards newer ones.
   auto it = agingTail != nullptr ? agingTail->position : recency.end();
   while (it != recency.begin()) {
      NodeHelper* helper = *std::prev(it);
      if (helper->LastFilterVersion() > threshold) {
         break;
      }
      if (helper->removed) {
         Erase(helper);
      } else {
         // Still part of the graph, so it stays and the scan passes it by. Should it be removed
         // later, Removed erases it directly.
         agingTail = helper;
         it = helper->position;
      }
   }
}

void UpdateChecker::Abandon() {
   // The rest of the walk still runs, so histories and the graph's own state move on, but Report
   // adds no updates.
   suppressReports = true;
   while (graph->Step()) {
   }
   leftOver.clear();
   marked.clear();
   suppressReports = false;
}

} // namespace Ostra::PropertyProviderGraph
