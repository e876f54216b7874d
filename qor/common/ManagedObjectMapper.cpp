// Binding managed objects to their references, look-ups and the statistics walk.
#include "qor/common/ManagedObjectMapper.h"

#include "gen/tovan/ManagedEntity.h"
#include "lib/log/panic.h"
#include "ostra/ManagedObject.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/PropertyProviderMixin.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/TypeName.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwCounter.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorObject.h"
#include "qor/common/QorOstra.h"

#include <deque>
#include <typeinfo>

namespace ManagedObjectMapper {

namespace {

// The reference under which objects of `reference` are bound: itself, or for a reference of
// another server the local one of the same type and id.
Pelion::Ref<Ostra::MoRef> LocalForm(Ostra::MoRef* reference) {
   // A null server GUID marks a reference as local. Register and Unregister both pass through
   // here, so an object with a foreign reference is unbound under the same form it was bound
   // under.
   if (reference->GetServerGuid() == nullptr) {
      return Pelion::Ref<Ostra::MoRef>(reference);
   }
   return Ostra::MoRef::Create(reference->GetManagedType(), reference->GetId());
}

} // namespace

// Files a sample by its name alone. A leading '#' adds it to the named totals, so "#config" with
// 120 adds 120 under "config"; otherwise the last character picks a group and the suffix picks the
// counter. Names that fit nothing are dropped. The result is null on every path, as no accumulator
// is kept.
Pelion::PerfCounter::LwAccumulator* Stats::AddSample(std::string_view name, int64_t sample) {
   // Both name[0] and name.back() below need at least one character.
   if (name.empty()) {
      return nullptr;
   }
   if (name[0] == '#') {
      named[std::string(name.substr(1))] += uint64_t(sample);
      return nullptr;
   }
   // The class counters are 32 bits wide and take the sample's low 32 bits, while the named totals
   // above add up in 64 bits.
   const uint32_t value = uint32_t(sample);
   switch (name.back()) {
   case 's':
      // This test must come before the plain "Overflows" one, which matches the same names and
      // would count version overflows as journal overflows.
      if (name.ends_with("ERPOverflows")) {
         versionOverflows += value;
      } else if (name.ends_with("NumJournalEntries")) {
         journalEntries += value;
      } else if (name.ends_with("TotalEntryVersions")) {
         entryVersions += value;
      } else if (name.ends_with("Overflows")) {
         journalOverflows += value;
      }
      break;
   case 't':
      if (name.ends_with("ERPVersionMappingCount")) {
         versionMappings += value;
      }
      break;
   case 'e':
      if (name.ends_with("ERPVersionsSize")) {
         versionsSize += value;
      } else if (name.ends_with("TotalSize")) {
         journalSize += value;
      } else if (name.ends_with("CacheSize")) {
         cacheSize += value;
      }
      break;
   default:
      break;
   }
   return nullptr;
}

Pelion::PerfCounter::LwAccumulator* Stats::AddSample(std::string_view name, int64_t sample,
                                                     Pelion::PerfCounter::FactoryBase& factory) {
   // Only a factory for LwCounter is accepted; any other kind stops the process. The factory
   // serves as a type check and is not used to create anything.
   if (dynamic_cast<Pelion::PerfCounter::Factory<Pelion::PerfCounter::LwCounter>*>(&factory) ==
       nullptr) {
      Panic("NOT_REACHED %s:%d\n", "zindle/qor/common/qorOstra", 206);
   }
   return AddSample(name, sample);
}

// Accumulators have no place in these plain counters. No return statement follows, so the function
// relies on Panic not coming back.
Pelion::PerfCounter::LwAccumulator* Stats::AddAccumulator(const std::string&,
                                                          Pelion::PerfCounter::LwAccumulator*,
                                                          Pelion::PerfCounter::FactoryBase&) {
   Panic("NOT_REACHED %s:%d\n", "zindle/qor/common/qorOstra", 246);
}

void Register(Ostra::ManagedObject* object, const std::string& name) {
   Ostra::MoRef* reference = object->GetMoRef();
   const std::string key = name.empty() ? reference->GetId() : name;
   try {
      Ostra::MoRef::Bind(LocalForm(reference).Get(), object, key);
   } catch (const Pelion::AlreadyExistsException&) {
      // The id and name are logged before the panic, whose own message does not say which object
      // was registered twice.
      Pelion::Service::Log(QorGetModuleLogger("Ostra"), Pelion::Service::kLogError,
                           "[QorOstra] Double register of key: '%1' and name: '%2'",
                           reference->GetId(), name);
      Panic("NOT_REACHED %s:%d\n", "zindle/qor/common/qorOstra", 850);
   }
}

bool Unregister(Ostra::ManagedObject* object) {
   Ostra::MoRef* reference = object->GetMoRef();
   // The binding goes before the listeners are told, so a look-up made from a listener already
   // runs against the registry without it.
   const bool bound = Ostra::MoRef::Unbind(LocalForm(reference).Get());
   if (auto* provider = dynamic_cast<Ostra::PropertyProviderMixin*>(object)) {
      provider->NotifyAllListeners();
   }
   return bound;
}

// Searches by id only: neither the type nor the server GUID of the reference takes part, so a
// foreign reference finds the object bound under its local form. Callers that need a matching type
// use Find.
Pelion::Ref<Ostra::ManagedObject> GetBoundObject(Ostra::MoRef* reference) {
   return reference == nullptr ? nullptr : Ostra::MoRef::FindBound(reference->GetId());
}

bool Find(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) {
   // Cleared first, so a failed search leaves null and not the caller's earlier object.
   out = nullptr;
   Pelion::Ref<Ostra::ManagedObject> object = GetBoundObject(reference);
   // IsA lets a reference of a base type find an object of a derived type, but not the other way
   // round.
   if (!object || !object->GetType()->IsA(reference->GetManagedType())) {
      return false;
   }
   out = object;
   return true;
}

void FindOrThrow(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) {
   // A null reference fails in Find as well, so it ends in this fault too.
   if (!Find(reference, out)) {
      Pelion::Ref<Ostra::Fault::ManagedObjectNotFound> fault(
          new Ostra::Fault::ManagedObjectNotFound());
      fault->SetObj(reference);
      fault->Throw();
   }
}

bool Lookup(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) {
   out = GetBoundObject(reference);
   return bool(out);
}

// Works in three steps: count the bound objects per run-time class, let those with a property
// journal add their figures to their class's record, then write one group per class followed by
// the totals.
void CollectStats(Pelion::PerfCounter::LwStatsBuilder& builder) {
   std::unordered_map<std::string, Stats> classes;
   classes.max_load_factor(1.0f);
   classes.rehash(10);
   // Journal figures are gathered after the walk, not inside its callback, so each object is held
   // by a reference until then. The Stats pointers stay valid while classes grows, because an
   // unordered_map does not move its elements when it rehashes.
   std::deque<std::pair<Pelion::Ref<Ostra::ManagedObject>, Stats*>> journals;
   uint32_t totalCount = 0;
   Ostra::MoRef::ForEachBound([&](Ostra::ManagedObject* object) {
      Stats& record = classes[Pelion::GetTypeName(typeid(*object))];
      ++record.instanceCount;
      ++totalCount;
      if (dynamic_cast<Ostra::PropertyProviderMixin*>(object) != nullptr) {
         journals.emplace_back(object, &record);
      }
   });
   for (auto& [object, record] : journals) {
      // The record acts as the builder here: its AddSample adds to the counters, so objects of one
      // class sum up in one record. The cast cannot give null, since only objects that passed the
      // same cast were queued.
      dynamic_cast<Ostra::PropertyProviderMixin*>(object.Get())->GetJournalStats(*record);
   }
   const bool withCacheSize = QorOstra::IsProfilePropCacheSize();
   uint64_t cacheTotal = 0, entriesTotal = 0, versionsTotal = 0, sizeTotal = 0, overflowsTotal = 0,
            mappingsTotal = 0, versionSizeTotal = 0, versionOverflowsTotal = 0;
   for (const auto& [typeName, record] : classes) {
      std::string shown = typeName;
      // Some compilers put "class " before the type name; cutting its 6 characters turns "class
      // A::B" into "A::B". Only the first occurrence is removed.
      const size_t word = shown.find("class ");
      if (word != std::string::npos) {
         shown.erase(word, 6);
      }
      // This level stays open over the two groups and the property list, and the last PopName in
      // the loop body closes it. A missing pop would nest the next class under this one.
      builder.PushNameValue("Class", shown);
      builder.AddSample("InstanceCount", record.instanceCount);
      if (withCacheSize) {
         builder.AddSample("TotalPropCacheSize", record.cacheSize);
      }
      // The sum is taken whether or not the cache size is shown; the flag governs only the output.
      cacheTotal += record.cacheSize;
      builder.PushName("PropJournalStats");
      ++totalCount;
      builder.AddSample("JournalEntriesCount", record.journalEntries);
      builder.AddSample("JournalEntryVersionsCount", record.entryVersions);
      builder.AddSample("JournalSize", record.journalSize);
      builder.AddSample("Overflows", record.journalOverflows);
      entriesTotal += record.journalEntries;
      versionsTotal += record.entryVersions;
      sizeTotal += record.journalSize;
      overflowsTotal += record.journalOverflows;
      builder.PopName();
      builder.PushName("ERProviderMixin");
      builder.AddSample("VersionMappingCount", record.versionMappings);
      builder.AddSample("VersionsSize", record.versionsSize);
      builder.AddSample("Overflows", record.versionOverflows);
      mappingsTotal += record.versionMappings;
      versionSizeTotal += record.versionsSize;
      versionOverflowsTotal += record.versionOverflows;
      builder.PopName();
      for (const auto& [property, size] : record.named) {
         builder.PushNameValue("Property", property);
         builder.AddSample("TotalCacheSize", int64_t(size));
         builder.PopName();
      }
      builder.PopName();
   }
   // Counts the classes, not the objects.
   builder.AddSample("EntryCount", int64_t(classes.size()));
   if (withCacheSize) {
      builder.AddSample("TotalPropCacheSize", int64_t(cacheTotal));
   }
   builder.PushName("PropJournalStats");
   builder.AddSample("TotalCount", totalCount);
   builder.AddSample("TotalJournalEntriesCount", int64_t(entriesTotal));
   builder.AddSample("TotalOverflows", int64_t(overflowsTotal));
   builder.AddSample("TotalJournalEntryVersionsCount", int64_t(versionsTotal));
   builder.AddSample("TotalJournalSize", int64_t(sizeTotal));
   builder.PopName();
   builder.PushName("ERProviderMixin");
   builder.AddSample("TotalVersionMappingCount", int64_t(mappingsTotal));
   builder.AddSample("TotalVersionsSize", int64_t(versionSizeTotal));
   builder.AddSample("TotalOverflows", int64_t(versionOverflowsTotal));
   builder.PopName();
}

} // namespace ManagedObjectMapper

namespace QorOstra {

void ResolveManagedObject(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out) {
   ManagedObjectMapper::FindOrThrow(reference, out);
   if (!out) {
      Pelion::Ref<Ostra::Fault::InvalidType> fault(new Ostra::Fault::InvalidType());
      fault->SetArgument(reference->GetManagedType()->GetName());
      fault->Throw();
   }
}

void ResolveEntity(Ostra::MoRef* reference, Pelion::Ref<Ostra::MoRef>& out) {
   out = nullptr;
   if (reference == nullptr) {
      return;
   }
   // Decided by the reference's type alone, without the registry, so an entity's reference is
   // returned even when no object is bound to it.
   if (reference->GetManagedType()->IsA(Ostra::GetType<Tovan::ManagedEntity>())) {
      out = reference;
      return;
   }
   Pelion::Ref<Ostra::ManagedObject> object;
   if (!ManagedObjectMapper::Find(reference, object)) {
      return;
   }
   // Only objects derived from QorMoBase can name an entity. The second cast gives null when
   // GetEntity yields nothing or something other than a reference, so out stays null in those
   // cases.
   if (auto* base = dynamic_cast<QorMoBase*>(object.Get())) {
      Pelion::Ref<Ostra::Any> entity;
      base->GetEntity(entity);
      out = dynamic_cast<Ostra::MoRef*>(entity.Get());
   }
}

} // namespace QorOstra
