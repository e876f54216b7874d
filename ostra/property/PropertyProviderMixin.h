// The property side of every server managed object: its journal, change recording and reads.
#pragma once

#include "ostra/ManagedObject.h"
#include "ostra/PropertyPath.h"
#include "ostra/property/PropertyJournal.h"
#include "ostra/property/PropertyProvider.h"
#include "pelion/system/RWLockableNotifiedObject.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Ostra {

// Changes recorded while the recording thread holds the object's write lock are merged into
// a pending map and reach the journal as one batch when the writer lets go of the lock;
// changes recorded without it go to the journal at once. The journal and the reference are
// made on first use.
class PropertyProviderMixin : public virtual PropertyProvider,
                              public virtual ManagedObject,
                              public virtual Pelion::System::RWLockableNotifiedObject {
public:
   void AddListener(ChangeListener* listener, const PropertyPathSet* interest) override;
   void RemoveListener(ChangeListener* listener) override;
   void _RetrieveContents(const PropertyPathSet& paths, Pelion::Object* unused, bool withFilter,
                          Pelion::Object* filter, bool markContents,
                          Pelion::Ref<Core::PropertyCollector::ObjectContent>& out) override;
   int64_t _GetChanges(int64_t base, const PropertyPathSet& paths, bool filterToPaths,
                       bool reportSubPaths, Pelion::Ref<ChangeArray>& changes,
                       Pelion::Ref<MissingPropertyArray>& missing) override;
   bool HasChanged(int64_t base, const PropertyPathSet& paths) override;
   bool ReadPropertyPath(const std::string& path, bool withFilter, Pelion::Object* filter,
                         bool markRead, Pelion::Ref<Any>& out) override;
   void _FetchProperty(ManagedProperty* property, Pelion::Ref<Any>& out) override;
   void GetJournalStats(Pelion::PerfCounter::LwStatsBuilder& builder) override;

   // Made from the object's type and id on first use; never changes afterwards.
   MoRef* GetMoRef() const override;
   PropertyJournal* GetJournal() const;
   const std::string& GetId() const { return id; }
   // Tells every listener that the object is gone or replaced and drops them.
   void NotifyAllListeners();

   // Records a change of the object's own property at `path` with a journal operation code.
   virtual void RecordOp(int32_t op, const std::string& path);
   void RecordAssign(const PropertyPathTemplate& path);
   void RecordAdd(const PropertyPathTemplate& path);
   void RecordRemove(const PropertyPathTemplate& path);

   // Hands the pending changes of the write hold that ends to the journal.
   void OnWriteRelease() const override { FlushPendingChanges(); }

protected:
   explicit PropertyProviderMixin(std::string id);
   ~PropertyProviderMixin() override;

   void FlushPendingChanges() const;

   // Reads first try the journal's value cache without the lock; values fetched under the
   // lock are stored there.
   bool cacheFetchedValues = false;
   // The same first try, and the flush fetches changed properties for the cache. Subclasses
   // set both flags together at construction.
   bool readCachedValues = false;

private:
   // Only the thread holding the write lock, and its flush, touch it.
   mutable PathOpMap pendingChanges;
   const std::string id;
   mutable std::atomic<MoRef*> moRef{nullptr};
   mutable std::atomic<PropertyJournal*> journal{nullptr};
};

} // namespace Ostra
