// Contents and changes of one object: cached values first, the rest fetched under the read
// lock, everything validated for the caller, then walked down to the requested paths.
#include "lib/log/panic.h"
#include "ostra/AdapterServer.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/InvalidPropertyFault.h"
#include "ostra/property/InvisiblePropertyException.h"
#include "ostra/property/PropertyFetch.h"
#include "ostra/property/PropertyLog.h"
#include "ostra/property/PropertyProviderMixin.h"
#include "pelion/core/Clock.h"
#include "pelion/core/LogLevel.h"

namespace Ostra {

using Pelion::Service::kLogError;
using Pelion::Service::kLogWarning;
using ChangeOp = Core::PropertyCollector::Change::Op;

namespace {

// Gives the entry its cached value or fault; false when the slot holds nothing.
bool ResolveFromCache(FetchEntry& entry, const CachedValues& cached) {
   const CachedValue& slot = cached[static_cast<size_t>(entry.property->GetIndex())];
   if (!slot.found) {
      return false;
   }
   if (slot.fault) {
      entry.fault = CheckedCast<MethodFault>(slot.value.Get());
   } else {
      entry.value = slot.value;
   }
   entry.resolved = true;
   return true;
}

void WarnSlowLock(const char* operation, uint64_t start, const MoRef* object) {
   uint64_t wait = Pelion::System::GetMonotonicTime() - start;
   if (static_cast<int64_t>(wait) > GetLockWaitWarningThreshold()) {
      LogAt(GetProviderLogger(), kLogWarning, "%1 took %2 microseconds to lock %3", operation, wait,
            object);
   }
}

ChangeOp ToChangeOp(int32_t op, bool resolved) {
   switch (op) {
   case JournalOp::kAdd:
      return ChangeOp::add;
   case JournalOp::kRemove:
      return ChangeOp::remove;
   case JournalOp::kAssign:
      return ChangeOp::assign;
   case JournalOp::kIndirectChange:
      return resolved ? ChangeOp::assign : ChangeOp::indirectRemove;
   default:
      NOT_REACHED();
   }
}

enum class Attempt { kComplete, kCacheMiss, kUnchanged };

// Runs `build` (the journal's answer and the entries; kCacheMiss when a value it needs is not
// cached) without the lock when `lock` is false, and under the object's read lock otherwise
// or after a miss; then fetches what is left, for the cache when `storeFetched`.
template <typename Build>
Attempt ReadEntries(PropertyProviderMixin* self, bool lock, bool storeFetched,
                    const char* operation, FetchEntries& entries, Build build) {
   const size_t propertyCount =
       static_cast<size_t>(self->GetMoRef()->GetManagedType()->GetPropertyCount());
   for (;;) {
      entries.clear();
      CachedValues cached(propertyCount);
      uint64_t start = lock ? Pelion::System::GetMonotonicTime() : 0;
      ReadLockGuard guard(self, lock);
      if (lock) {
         WarnSlowLock(operation, start, self->GetMoRef());
      }
      Attempt attempt = build(cached, lock);
      if (attempt == Attempt::kUnchanged) {
         return attempt;
      }
      if (attempt == Attempt::kCacheMiss) {
         lock = true;
         continue;
      }
      std::vector<FetchResult> results;
      FetchValues(self, entries, results);
      if (storeFetched && !results.empty()) {
         self->GetJournal()->StoreCachedValues(results);
      }
      return Attempt::kComplete;
   }
}

} // namespace

void PropertyProviderMixin::_RetrieveContents(
    const PropertyPathSet& paths, Pelion::Object*, bool withFilter, Pelion::Object* filter,
    bool markContents, Pelion::Ref<Core::PropertyCollector::ObjectContent>& out) {
   RequireCallerAndAdapter();
   MoRef* ref = GetMoRef();
   ManagedObjectType* type = ref->GetManagedType();
   FetchEntries entries;
   entries.reserve(paths.size());
   ReadEntries(this, !(cacheFetchedValues || readCachedValues), cacheFetchedValues,
               "_RetrieveContents", entries, [&](CachedValues& cached, bool locked) {
                  GetJournal()->LookupCachedValues(paths, cached);
                  for (const std::string& path : paths) {
                     FetchEntry& entry = entries.emplace_back();
                     entry.path = path;
                     entry.property = FindTopLevelProperty(type, path);
                     if (entry.property == nullptr) {
                        entry.fault = NewInvalidProperty(path).Get();
                        entry.resolved = true;
                     } else if (!ResolveFromCache(entry, cached) && !locked) {
                        return Attempt::kCacheMiss;
                     }
                  }
                  return Attempt::kComplete;
               });
   ValidateAndFilter(this, GetAdapterServer(), withFilter, filter, markContents, entries);

   Pelion::Ref<DataArray<DynamicProperty>> propSet(new DataArray<DynamicProperty>());
   Pelion::Ref<MissingPropertyArray> missingSet(new MissingPropertyArray());
   propSet->GetElements().reserve(entries.size());
   for (const FetchEntry& entry : entries) {
      if (entry.fault) {
         Pelion::Ref<Core::PropertyCollector::MissingProperty> missing(
             new Core::PropertyCollector::MissingProperty());
         missing->SetPath(PropertyPath(entry.path));
         missing->SetFault(entry.fault.Get());
         missingSet->Append(missing.Get());
         continue;
      }
      try {
         Pelion::Ref<Any> value;
         if (PropertyPath::GetValueAtPath(entry.value.Get(), entry.property, entry.path, value) &&
             value) {
            Pelion::Ref<DynamicProperty> property(new DynamicProperty());
            property->SetName(PropertyPath(entry.path));
            property->SetVal(value.Get());
            propSet->Append(property.Get());
         }
      } catch (const Core::InvalidProperty::Exception&) {
         LogAt(GetProviderLogger(), kLogWarning, "InvalidProperty: %1.%2",
               entry.property->GetDeclaringType()->GetName(), entry.path);
      }
   }
   out = new Core::PropertyCollector::ObjectContent();
   out->SetObj(ref);
   out->SetPropSet(propSet.Get());
   out->SetMissingSet(missingSet.Get());
}

int64_t PropertyProviderMixin::_GetChanges(int64_t base, const PropertyPathSet& paths,
                                           bool filterToPaths, bool reportSubPaths,
                                           Pelion::Ref<ChangeArray>& outChanges,
                                           Pelion::Ref<MissingPropertyArray>& outMissing) {
   if (paths.empty()) {
      LogAt(Pelion::Service::GetDefaultLogger(), kLogError,
            "_GetChanges received an empty property set");
   }
   bool lock = !(cacheFetchedValues || readCachedValues);
   if (lock && !HasChanged(base, paths)) {
      return base;
   }
   RequireCallerAndAdapter();
   MoRef* ref = GetMoRef();
   ManagedObjectType* type = ref->GetManagedType();
   FetchEntries entries;
   entries.reserve(paths.size());
   PathOpMap changed;
   int64_t current = base;
   Attempt read = ReadEntries(this, lock, cacheFetchedValues, "_GetChanges", entries,
                              [&](CachedValues& cached, bool locked) {
                                 changed.clear();
                                 current = GetJournal()->GetChanges(base, paths, reportSubPaths,
                                                                    changed, cached);
                                 if (current == base) {
                                    return Attempt::kUnchanged;
                                 }
                                 for (auto group = changed.cbegin(); group != changed.cend();) {
                                    std::string name = PropertyPath::GetFirstName(group->first);
                                    auto end = changed.lower_bound(PropertyPath::UpperBound(name));
                                    ManagedProperty* property = type->FindProperty(name);
                                    if (property == nullptr) {
                                       NOT_REACHED();
                                    }
                                    FetchEntry& entry = entries.emplace_back();
                                    entry.property = property;
                                    entry.changedBegin = group;
                                    entry.changedEnd = end;
                                    group = end;
                                    if (!ResolveFromCache(entry, cached) && !locked) {
                                       return Attempt::kCacheMiss;
                                    }
                                 }
                                 return Attempt::kComplete;
                              });
   if (read == Attempt::kUnchanged) {
      return base;
   }
   ValidateAndFilter(this, GetAdapterServer(), false, nullptr, false, entries);

   Pelion::Ref<ChangeArray> changeSet(new ChangeArray());
   Pelion::Ref<MissingPropertyArray> missingSet(new MissingPropertyArray());
   changeSet->GetElements().reserve(changed.size());
   const Version* version = GetCallerVersion();
   for (const FetchEntry& entry : entries) {
      std::string reported;
      std::vector<std::pair<std::string, std::string>> matched;
      auto cursor = paths.lower_bound(entry.property->GetName());
      for (auto it = entry.changedBegin; it != entry.changedEnd; ++it) {
         const std::string& path = it->first;
         if (!filterToPaths) {
            if (!reported.empty() && PropertyPath::IsPrefixOf(path, reported)) {
               continue;
            }
            reported = path;
         } else {
            while (!matched.empty() && !PropertyPath::IsPrefixOf(path, matched.back().first)) {
               matched.pop_back();
            }
            bool newlyMatched = false;
            for (; cursor != paths.end(); ++cursor) {
               if (PropertyPath::IsPrefixOf(path, *cursor)) {
                  matched.emplace_back(*cursor, path);
                  newlyMatched = true;
               } else if (PropertyPath::Compare(*cursor, path) >= 0) {
                  break;
               }
            }
            if (!newlyMatched) {
               // Only paths at or below a requested one come from the journal.
               if (matched.empty() || PropertyPath::IsPrefixOf(path, matched.back().second)) {
                  continue;
               }
               matched.back().second = path;
            }
         }
         if (entry.fault) {
            Pelion::Ref<Core::PropertyCollector::MissingProperty> missing(
                new Core::PropertyCollector::MissingProperty());
            missing->SetPath(PropertyPath(path));
            missing->SetFault(entry.fault.Get());
            missingSet->Append(missing.Get());
            continue;
         }
         try {
            Pelion::Ref<Any> value;
            bool resolved =
                PropertyPath::GetValueAtPath(entry.value.Get(), entry.property, path, version,
                                             value, it->second == JournalOp::kRemove);
            ChangeOp op = ToChangeOp(it->second, resolved);
            Pelion::Ref<Core::PropertyCollector::Change> change(
                new Core::PropertyCollector::Change());
            change->SetName(PropertyPath(path));
            change->SetOp(op);
            if (op != ChangeOp::indirectRemove) {
               change->SetVal(value.Get());
            }
            changeSet->Append(change.Get());
         } catch (const InvisiblePropertyException&) {
         } catch (const Core::InvalidProperty::Exception&) {
            NOT_REACHED();
         }
      }
   }
   if (changeSet->GetLength() == 0 && missingSet->GetLength() == 0) {
      return base;
   }
   outChanges = changeSet;
   outMissing = missingSet;
   return current;
}

} // namespace Ostra
