// The registry of the process's reachable managed objects by reference, and the per-class
// statistics walk over them.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/perfCounter/LwStatsBuilder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Ostra {
class Any;
class ManagedObject;
class MoRef;
} // namespace Ostra

namespace ManagedObjectMapper {

// Binds the object to its reference (a foreign reference through its local form) under
// `name`, or its id when empty. A second object under a bound reference stops the process.
void Register(Ostra::ManagedObject* object, const std::string& name = std::string());
// True when the object was bound; its listeners are told in any case.
bool Unregister(Ostra::ManagedObject* object);
// The bound object when its type accepts the reference's type.
bool Find(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out);
// ManagedObjectNotFound naming the reference when Find fails.
void FindOrThrow(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out);
Pelion::Ref<Ostra::ManagedObject> GetBoundObject(Ostra::MoRef* reference);
// The object bound to an equal reference, without the type check.
bool Lookup(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out);
// The walk the profiler runs inside "MoRegistryStats".
void CollectStats(Pelion::PerfCounter::LwStatsBuilder& builder);

// One run-time class's figures; as a statistics builder it takes counts only.
class Stats : public Pelion::PerfCounter::LwStatsBuilder {
public:
   void PushName(const std::string&) override {}
   void PushNameValue(const std::string&, const std::string&) override {}
   void PopName() override {}
   void PushLevel() override {}
   void PopLevel() override {}
   std::string GetPath() const override { return std::string(); }
   Pelion::PerfCounter::LwAccumulator*
   AddSample(std::string_view name, int64_t sample,
             Pelion::PerfCounter::FactoryBase& factory) override;
   Pelion::PerfCounter::LwAccumulator* AddSample(std::string_view name, int64_t sample) override;
   Pelion::PerfCounter::LwAccumulator*
   AddAccumulator(const std::string& name, Pelion::PerfCounter::LwAccumulator* other,
                  Pelion::PerfCounter::FactoryBase& factory) override;

   uint32_t instanceCount = 0;
   uint32_t journalEntries = 0;
   uint32_t entryVersions = 0;
   uint32_t journalSize = 0;
   uint32_t cacheSize = 0;
   uint32_t journalOverflows = 0;
   uint32_t versionMappings = 0;
   uint32_t versionsSize = 0;
   uint32_t versionOverflows = 0;
   std::unordered_map<std::string, uint64_t> named;
};

} // namespace ManagedObjectMapper

namespace QorOstra {
// The object behind a reference: ManagedObjectNotFound when none is registered.
void ResolveManagedObject(Ostra::MoRef* reference, Pelion::Ref<Ostra::ManagedObject>& out);
// The entity a reference stands for: itself for a managed entity, else what a registered
// shared-runtime object names; null otherwise.
void ResolveEntity(Ostra::MoRef* reference, Pelion::Ref<Ostra::MoRef>& out);
} // namespace QorOstra
