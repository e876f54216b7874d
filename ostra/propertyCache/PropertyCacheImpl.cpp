// Applying batches of object updates to the cache, reading values back, and reading again an
// object whose update could not be applied.
#include "ostra/propertyCache/PropertyCacheImpl.h"

#include "ostra/EnumType.h"
#include "ostra/Equality.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/PropertyPath.h"
#include "ostra/TextDump.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/propertyCache/PathUpdate.h"
#include "ostra/propertyCache/PropertyCacheLog.h"
#include "pelion/core/Exception.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"

#include <algorithm>
#include <cstdint>

namespace Ostra {

namespace {

using Change = Core::PropertyCollector::Change;
using ObjectUpdate = Core::PropertyCollector::ObjectUpdate;
using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogTrivia;
using Pelion::Service::kLogWarning;

// An update that cannot be applied to the cached copy; its cause is logged where it is found.
class UnappliedUpdate : public Pelion::Exception {
public:
   UnappliedUpdate() : Pelion::Exception("Unapplied update") {}
   PELION_EXCEPTION_COPY(UnappliedUpdate)
};

// A name with a dot or bracket addresses something inside a property: "config.name" and
// "device[3]" are partial, "config" is whole. ApplyObjectUpdate picks its route for each change by
// this test.
bool IsPartial(const std::string& name) {
   return name.find_first_of(".[") != std::string::npos;
}

// The first element of a change's name, read without the path syntax checks: the name of the
// property whose value the change touches.
std::string RootOf(const std::string& name) {
   // For "device[3].name" the first separator is at index 6, which leaves "device". Without a
   // separator the search gives npos and substr returns the full name, so whole names pass through
   // unchanged; DropObject relies on that for change sets that mix both kinds.
   return name.substr(0, name.find_first_of(".["));
}

const std::string& OpName(Change::Op op) {
   return static_cast<EnumType*>(GetType<Change::Op>())->GetName(static_cast<int32_t>(op));
}

const std::string& TypeNameOf(const Any* value) {
   // Static because the function returns a reference, which must outlive the call.
   static const std::string none = "(null)";
   return value != nullptr ? value->GetType()->GetName() : none;
}

void EraseAt(DataArray<Change>* changes, size_t index) {
   changes->GetElements().erase(changes->GetElements().begin() +
                                static_cast<std::ptrdiff_t>(index));
}

Ref<Change> NewChange(const std::string& name, Change::Op op, Any* value) {
   Ref<Change> change(new Change());
   change->SetName(PropertyPath(name));
   change->SetOp(op);
   change->SetVal(value);
   return change;
}

} // namespace

// A null `remote` is accepted: DropObject tests for it and then drops objects without queuing them
// to be read again.
PropertyCacheImpl::PropertyCacheImpl(bool coarseConversion, RemoteCollector* remote)
    : _objects(10), _coarseConversion(coarseConversion), _remote(remote) {
   _objects.max_load_factor(1.0f);
   Pelion::System::GetSystemFactory()->CreateMutex(_lock);
}

// Both places that start an object's entry, Update and InstallContent, take their map from here,
// so the maps share the same sizing.
PropertyCacheImpl::PropertyMap PropertyCacheImpl::NewPropertyMap() {
   PropertyMap props(10);
   props.max_load_factor(1.0f);
   return props;
}

// Works in three steps: apply every update that is not a leave, then process the leaves, then read
// dropped objects again. The first two run under one hold of the lock. The third runs after its
// release, since it calls the server and InstallContent takes the lock itself.
void PropertyCacheImpl::Update(DataArray<ObjectUpdate>* objectSet) {
   std::vector<Dropped> dropped;
   {
      Pelion::System::MutexLocker hold(*_lock);
      const size_t count = objectSet->GetLength();
      for (size_t i = 0; i < count; ++i) {
         ObjectUpdate* update = objectSet->Get(i);
         if (update->GetKind() == ObjectUpdate::Kind::leave) {
            continue;
         }
         const std::string& id = update->GetObj()->GetId();
         ObjectMap::iterator entry = _objects.find(id);
         if (entry == _objects.end()) {
            // An object seen for the first time starts with an empty map. Its partial changes then
            // fail at first and wait for a whole value from the same change set.
            entry = _objects.emplace(id, NewPropertyMap()).first;
         }
         // The data comes from the remote server: what does not fit the cached copy drops
         // that copy, and the rest of the batch goes on.
         try {
            ApplyObjectUpdate(update, entry->second);
         } catch (const UnappliedUpdate&) {
            // Caught ahead of its base class because the cause has been logged already; the
            // handler below logs before dropping.
            DropObject(update, dropped);
         } catch (const Pelion::Exception& e) {
            LogCache(kLogError, "Failed to apply update for %1: %2", id, e.what());
            DropObject(update, dropped);
         }
      }
      // Leaves come second, so an object that is both updated and leaving in one batch ends up out
      // of the cache, whatever the order of the two entries.
      for (size_t i = 0; i < count; ++i) {
         ObjectUpdate* update = objectSet->Get(i);
         if (update->GetKind() != ObjectUpdate::Kind::leave) {
            continue;
         }
         const std::string& id = update->GetObj()->GetId();
         _objects.erase(id);
         // An object that has left must not be read again, or ReadAgain would put it back into the
         // cache.
         dropped.erase(
             std::remove_if(dropped.begin(), dropped.end(),
                            [&id](const Dropped& d) { return d.update->GetObj()->GetId() == id; }),
             dropped.end());
         LogCache(kLogTrivia, "Removed %1", id);
      }
   }
   for (const Dropped& d : dropped) {
      ReadAgain(d);
   }
}

// Goes through the change set once, applying each change and erasing those that alter nothing,
// then retries the partial changes that failed. A change that fails twice makes the whole object
// count as unapplied.
void PropertyCacheImpl::ApplyObjectUpdate(ObjectUpdate* update, PropertyMap& props) {
   const MoRef* obj = update->GetObj();
   const std::string& id = obj->GetId();
   Changes* changes = update->GetChangeSet();
   std::deque<Ref<Change>> deferred;
   std::string error;
   bool changed = false;
   // The loop header has no increment: after an erase the next change already sits at j, and
   // ApplyWholeChange may have put several changes in place of one, so each branch sets j itself.
   for (size_t j = 0; j < changes->GetLength();) {
      Change* change = changes->Get(j);
      const std::string& name = change->GetName().GetText();
      if (!IsPartial(name)) {
         j = ApplyWholeChange(update, props, changes, j);
         continue;
      }
      if (!_coarseConversion) {
         LogCache(kLogTrivia, "Enabling coarse conversion algorithm (%1:%2)", id, name);
         // From here on, later whole changes of this and other objects are converted into changes
         // by path where their diff allows it.
         _coarseConversion = true;
      }
      if (!ApplyPartialChange(obj, props, change, changed, error)) {
         LogCache(kLogTrivia, "Failed update for %1:%2, deferring.  Error: %3", id, name, error);
         // The change also stays in the change set, at its place. With "config.name" listed before
         // "config" and nothing cached yet, the first finds no value to work on, the second stores
         // one, and the retry below then succeeds.
         deferred.emplace_back(change);
         ++j;
      } else if (!changed) {
         LogCache(kLogTrivia, "Partial property %1:%2 unchanged, ignoring", id, name);
         EraseAt(changes, j);
      } else {
         ++j;
      }
   }
   // Retries run in the order of the first attempts, after all whole values of this change set are
   // stored.
   for (const Ref<Change>& change : deferred) {
      if (!ApplyPartialChange(obj, props, change.Get(), changed, error)) {
         LogCache(kLogError, "Failed to apply partial update on %1:\n%2\nerror: %3", id,
                  ValueArg(Ref<Any>(change)), error);
         // Leaves the rest of the deferred changes untried; Update catches this and drops the
         // object, so a half-updated copy does not stay cached.
         throw UnappliedUpdate();
      }
      if (!changed) {
         LogCache(kLogTrivia, "Retried property %1:%2 unchanged, ignoring", id,
                  change->GetName().GetText());
         DataArrayBase::Elements& elements = changes->GetElements();
         // Looked up by identity, not by a remembered index, because erasures and conversions
         // after the deferral may have shifted the positions.
         auto at = std::find_if(elements.begin(), elements.end(),
                                [&change](const Ref<Any>& c) { return c.Get() == change.Get(); });
         if (at != elements.end()) {
            elements.erase(at);
         }
      }
   }
}

// Handles the whole-property change at j and returns the index of the next change to look at. The
// op is not consulted: the value carried, null included, is what gets compared and cached.
size_t PropertyCacheImpl::ApplyWholeChange(ObjectUpdate* update, PropertyMap& props,
                                           Changes* changes, size_t j) {
   // Holds the change while it is erased from the list below; `name` is a copy for the same
   // reason.
   const Ref<Change> change(changes->Get(j));
   const std::string& id = update->GetObj()->GetId();
   const std::string name = change->GetName().GetText();
   Any* value = change->GetVal();
   // Runs before the comparison, so listeners also hear of a value that turns out to be unchanged.
   CallListeners(value);
   const ManagedProperty* prop = update->GetObj()->GetManagedType()->FindProperty(name);
   // Creates a null slot when the property was not cached, so the comparison then runs against
   // null.
   Ref<Any>& slot = props[name];
   const Ref<Any> old = slot;
   DiffResult diff;
   if (prop == nullptr) {
      // Not a property of the object's type: nothing to compare by, so it goes whole.
      if (!AreEqual(old.Get(), value)) {
         diff.changed.push_back(name);
      }
   } else {
      try {
         DiffProperty(prop, old.Get(), value, diff.added, diff.removed, diff.changed);
      } catch (const Pelion::TypeMismatchException&) {
         LogCache(kLogError, "Failed to diff %1:%2, had %3, got %4", id, name,
                  TypeNameOf(old.Get()), TypeNameOf(value));
         // The diff may have filled some lists before it threw. Starting afresh with just the
         // property's own name makes the change count as whole below, so it is stored unconverted.
         diff = DiffResult();
         diff.changed.push_back(name);
      }
   }
   if (diff.added.empty() && diff.removed.empty() && diff.changed.empty()) {
      LogCache(kLogTrivia, "Property %1:%2 unchanged, ignoring", id, name);
      EraseAt(changes, j);
      return j;
   }
   // True when the diff names just the property itself, in which case a converted change would say
   // no more than this one. Without property type information a non-empty diff always has this
   // form, so ConvertWholeChange is not reached with a null `prop`.
   const bool whole = diff.added.empty() && diff.removed.empty() && diff.changed.size() == 1 &&
                      PropertyPath::Compare(diff.changed.front(), name) == 0;
   if (whole || !_coarseConversion) {
      StoreWhole(id, change.Get(), slot);
      return j + 1;
   }
   LogCache(kLogTrivia, "Replacing change %1:%2 with:", id, name);
   size_t p = j;
   if (!ConvertWholeChange(id, prop, change.Get(), diff, changes, j, p)) {
      StoreWhole(id, change.Get(), slot);
      return j + 1;
   }
   // The converted changes were inserted in front of the original, which has moved from j to p.
   // With j = 2 and two paths they take 2 and 3, the original is erased at 4, and returning 4
   // continues with the next change without visiting the converted ones.
   EraseAt(changes, p);
   StoreWhole(id, change.Get(), slot);
   return p;
}

// Inserts one change per diff path before the original at j, additions first, then removals, then
// assignments, and leaves p at the original's new index. Expects p to equal j on entry. On false
// the list is as it was before the call.
bool PropertyCacheImpl::ConvertWholeChange(const std::string& id, const ManagedProperty* prop,
                                           Change* change, const DiffResult& diff, Changes* changes,
                                           size_t j, size_t& p) {
   const struct {
      const DiffList& paths;
      Change::Op op;
   } lists[] = {{diff.added, Change::Op::add},
                {diff.removed, Change::Op::remove},
                {diff.changed, Change::Op::assign}};
   DataArrayBase::Elements& elements = changes->GetElements();
   for (const auto& list : lists) {
      for (const std::string& path : list.paths) {
         Ref<Any> value;
         // Values are read from the new property value, where a removed element is no longer
         // found; a removal therefore skips the lookup and carries null.
         if (list.op != Change::Op::remove &&
             !PropertyPath::GetValueAtPath(change->GetVal(), prop, path, value)) {
            const Ref<Any> whole(change->GetVal());
            LogCache(kLogWarning, "Failed to find path %1 (%2) in %3:%4:\n%5", path,
                     static_cast<int32_t>(list.op), id, change->GetName().GetText(),
                     ValueArg(whole));
            LogCache(kLogWarning, "Sending full property update.");
            // Takes out the conversions inserted so far, the range from j up to p, which brings
            // the original back to j. The caller then keeps it as a full update.
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(j),
                           elements.begin() + static_cast<std::ptrdiff_t>(p));
            return false;
         }
         const Ref<Any> converted(NewChange(path, list.op, value.Get()));
         elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(p), converted);
         ++p;
         LogCache(kLogTrivia, "%1", ValueArg(converted));
      }
   }
   return true;
}

void PropertyCacheImpl::StoreWhole(const std::string& id, Change* change, Ref<Any>& slot) {
   // The slot refers to the change's value without cloning it, and ApplyPath later modifies the
   // cached value in place.
   slot = change->GetVal();
   LogCache(kLogTrivia, "Updated whole property %1:%2 (%3):\n%4", id, change->GetName().GetText(),
            OpName(change->GetOp()), ValueArg(slot));
}

// Returns false when the change could not be applied, with `error` saying why; `changed`
// separately tells whether an applied change made a difference. ApplyObjectUpdate defers on the
// first and erases on an unset second.
bool PropertyCacheImpl::ApplyPartialChange(const MoRef* obj, PropertyMap& props, Change* change,
                                           bool& changed, std::string& error) {
   error.clear();
   changed = false;
   const std::string& name = change->GetName().GetText();
   const std::string root = RootOf(name);
   PropertyMap::iterator entry = props.find(root);
   if (entry == props.end() || entry->second.Get() == nullptr) {
      // A later change of the batch may still bring the value; failing defers this one.
      error = Pelion::FormatString(
          entry == props.end()
              ? "Failed to apply partial update for property %1: no original value in cache"
              : "Failed to apply partial update for property %1: original value in cache is empty",
          root);
      LogCache(kLogError, "%1", error);
      return false;
   }
   if (change->GetOp() == Change::Op::indirectRemove) {
      LogCache(kLogTrivia, "Ignoring indirectRemove for %1:%2", obj->GetId(), name);
      // Success with `changed` still false, so the caller erases the change from the change set as
      // having no effect.
      return true;
   }
   // The slot needs no new assignment afterwards, as the walk edits the object it refers to.
   Ref<Any> value = entry->second;
   std::string walkError;
   bool applied = false;
   try {
      applied = PropertyCacheInt::ApplyPath(value.Get(), change, changed, walkError);
   } catch (const Core::InvalidProperty::Exception&) {
      LogCache(kLogError, "Update referred to unknown property: %1:%2.%3",
               obj->GetManagedType()->GetName(), obj->GetId(), name);
      // Passing the exception on skips deferral: a path that does not fit the type is not retried.
      throw;
   }
   if (!applied) {
      error = "Failed to apply property path update: " + walkError;
      return false;
   }
   // Listeners get the property's whole value, not the addressed part, and are called even if
   // `changed` is false.
   CallListeners(value.Get());
   LogCache(kLogTrivia, "Applied partial update to property %1:%2 (%3):\n%4", obj->GetId(), name,
            OpName(change->GetOp()), ValueArg(value));
   return true;
}

void PropertyCacheImpl::CallListeners(Any* value) {
   for (const PropertyCacheListener& listener : _listeners) {
      listener(value);
   }
}

// Removes the object from the cache, empties the update's change set and, if there is a server to
// ask, queues the object for ReadAgain. The names to read are those cached so far plus those the
// update touched, so that properties outside this update come back too.
void PropertyCacheImpl::DropObject(ObjectUpdate* update, std::vector<Dropped>& dropped) {
   const MoRef* obj = update->GetObj();
   const std::string& id = obj->GetId();
   Dropped entry;
   entry.update = update;
   ObjectMap::iterator cached = _objects.find(id);
   if (cached != _objects.end()) {
      for (const auto& [name, value] : cached->second) {
         entry.names.push_back(name);
      }
      // Must follow the loop above, which collects the names from this entry.
      _objects.erase(cached);
   }
   Changes* changes = update->GetChangeSet();
   for (size_t i = 0; i < changes->GetLength(); ++i) {
      entry.names.push_back(RootOf(changes->Get(i)->GetName().GetText()));
   }
   // Only names the server can answer for; the unapplied changes say nothing any more.
   const ManagedObjectType* type = obj->GetManagedType();
   // std::unique removes adjacent duplicates only, hence the sort. Cached "config" plus a change
   // to "config.name" gives "config" twice, and one is kept.
   std::sort(entry.names.begin(), entry.names.end());
   entry.names.erase(std::unique(entry.names.begin(), entry.names.end()), entry.names.end());
   entry.names.erase(std::remove_if(entry.names.begin(), entry.names.end(),
                                    [type](const std::string& name) {
                                       return type->FindProperty(name) == nullptr;
                                    }),
                     entry.names.end());
   // Receivers of the batch see no changes for this object unless InstallContent fills the set
   // again.
   changes->GetElements().clear();
   if (_remote.Get() != nullptr && !entry.names.empty()) {
      LogCache(kLogWarning,
               "Dropped %1 from the cache after an update it could not apply; "
               "reading it again",
               id);
      dropped.push_back(std::move(entry));
   } else {
      LogCache(kLogWarning, "Dropped %1 from the cache after an update it could not apply", id);
   }
}

// Asks for one object and its collected property names through a single filter. Called without the
// lock, so GetProperty can run while the server answers; until InstallContent is done it finds
// nothing for this object, unless another update has added it.
void PropertyCacheImpl::ReadAgain(const Dropped& dropped) {
   using Core::PropertyCollector;
   using FilterSpec = PropertyCollector::FilterSpec;
   using ObjectContent = PropertyCollector::ObjectContent;
   using ObjectSpec = PropertyCollector::ObjectSpec;
   using PropertySpec = PropertyCollector::PropertySpec;
   MoRef* obj = dropped.update->GetObj();
   Ref<PropertySpec> propSpec(new PropertySpec());
   propSpec->SetTypeProperty(TypeName(obj->GetManagedType()->GetName()));
   for (const std::string& name : dropped.names) {
      propSpec->GetPathSet()->GetElements().emplace_back(name);
   }
   Ref<ObjectSpec> objectSpec(new ObjectSpec());
   objectSpec->SetObj(obj);
   Ref<FilterSpec> spec(new FilterSpec());
   spec->GetPropSet()->Append(propSpec.Get());
   spec->GetObjectSet()->Append(objectSpec.Get());
   Ref<DataArray<FilterSpec>> specSet(new DataArray<FilterSpec>());
   specSet->Append(spec.Get());
   Ref<DataArray<ObjectContent>> contents;
   try {
      _remote->Retrieve(specSet.Get(), contents);
   } catch (const Pelion::Exception& e) {
      LogCache(kLogError, "Failed to read %1 again; it stays out of the cache: %2", obj->GetId(),
               e.what());
      // The failure ends here: the update keeps its empty change set and the remaining dropped
      // objects are still tried.
      return;
   }
   // A null result counts as empty and ends in the warning below.
   const size_t count = contents.Get() != nullptr ? contents->GetLength() : 0;
   for (size_t i = 0; i < count; ++i) {
      ObjectContent* content = contents->Get(i);
      if (content != nullptr && MoRef::Equals(content->GetObj(), obj)) {
         InstallContent(dropped, content);
         return;
      }
   }
   LogCache(kLogWarning, "%1 is not on the server any more; it stays out of the cache",
            obj->GetId());
}

// Builds a complete new property map and, alongside, one whole assign per property in the update's
// change set, so cache and batch describe the same values.
void PropertyCacheImpl::InstallContent(const Dropped& dropped,
                                       Core::PropertyCollector::ObjectContent* content) {
   Pelion::System::MutexLocker hold(*_lock);
   const std::string& id = dropped.update->GetObj()->GetId();
   PropertyMap props = NewPropertyMap();
   Changes* changes = dropped.update->GetChangeSet();
   DataArray<DynamicProperty>* read = content->GetPropSet();
   for (size_t i = 0; i < read->GetLength(); ++i) {
      DynamicProperty* property = read->Get(i);
      const std::string& name = property->GetName().GetText();
      // What the server sends is cached as it came, like any whole value.
      const Ref<Change> change = NewChange(name, Change::Op::assign, property->GetVal());
      CallListeners(property->GetVal());
      StoreWhole(id, change.Get(), props[name]);
      changes->Append(change.Get());
   }
   // Replaces the entry as a whole instead of merging, so a property the server did not return is
   // not cached afterwards.
   _objects[id] = std::move(props);
}

// `name` is matched as a map key; a path such as "config.name" is not walked into the cached value
// of "config".
void PropertyCacheImpl::GetProperty(const std::string& moid, const std::string& name,
                                    Ref<Any>& result) {
   Pelion::System::MutexLocker hold(*_lock);
   result = nullptr;
   // find is used instead of operator[] so that asking for something unknown adds no empty entry.
   ObjectMap::const_iterator object = _objects.find(moid);
   if (object == _objects.end()) {
      LogCache(kLogTrivia, "Failed to find moid: %1", moid);
      return;
   }
   PropertyMap::const_iterator property = object->second.find(name);
   if (property == object->second.end()) {
      LogCache(kLogTrivia, "Failed to find property: %1.%2", moid, name);
      return;
   }
   if (property->second.Get() == nullptr) {
      return;
   }
   // The clone is taken under the lock and keeps the caller's value apart from later partial
   // updates, which modify the cached one in place.
   result = property->second->Clone();
   if (result.Get() == nullptr) {
      LogCache(kLogTrivia, "Failed to clone property: %1.%2", moid, name);
   }
}

void PropertyCacheImpl::AddListener(const PropertyCacheListener& listener) {
   // The lock keeps the list from growing while an update iterates over it. A new listener is not
   // told about values already cached.
   Pelion::System::MutexLocker hold(*_lock);
   _listeners.push_back(listener);
}

void CreatePropertyCache(bool coarseConversion, Ref<PropertyCache>& result) {
   // With no collector, an object whose update fails is dropped and stays out until a later update
   // brings it back.
   CreatePropertyCache(coarseConversion, nullptr, result);
}

void CreatePropertyCache(bool coarseConversion, RemoteCollector* remote,
                         Ref<PropertyCache>& result) {
   result = new PropertyCacheImpl(coarseConversion, remote);
}

} // namespace Ostra
