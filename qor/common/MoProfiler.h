// The managed-object profiler: the profiler, its registry of counter queries and the queries,
// through which a client reads the process's performance counters.
#pragma once

#include "gen/qor/profiler/Profiler.h"
#include "pelion/core/Logger.h"
#include "pelion/perfCounter/LwStatsProvider.h"
#include "pelion/perfCounter/Query.h"
#include "pelion/perfCounter/Registry.h"
#include "qor/common/QorObject.h"

#include <cstdint>
#include <list>
#include <string>

// Lets a client create named or regex counter queries, run them and read their results as managed
// objects. The profiler owns one registry and gives out a reference to it; the registry creates
// the queries, keeps them alive in its list and registers them with the mapper under generated
// ids. A query runs its counter query on each Execute and turns the counters into result objects.
// Destroying a query goes back through the registry's Forget, with the query's lock taken before
// the registry's. The profiler also writes process statistics as text, independently of the
// queries.
class MoProfilerQuery;

// Registered under "internal-profiler-registry" while it lives.
class MoProfilerRegistry : public virtual Qor::Profiler::Registry, public QorMoMutexed {
public:
   MoProfilerRegistry(Pelion::Service::Logger* logger, const std::string& id);

   void GetQuery(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   void EnumeratePath(const std::string& path,
                      Pelion::Ref<Ostra::Array<std::string>>& out) override;
   void CreateNamesQuery(Ostra::Array<std::string>* names, Pelion::Ref<Ostra::MoRef>& out) override;
   void CreateRegexQuery(const std::string& regex, const bool& caseSensitive,
                         Pelion::Ref<Ostra::MoRef>& out) override;
   void ClearAll() override;

   // Null tells the caller that no entity owns this object; the query and the profiler answer the
   // same way.
   void GetOwnerEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }
   void GetEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }

   // Takes the query out of the list; the query's lock is held.
   void Forget(MoProfilerQuery* query);
   // Destroys every query still listed and leaves the mapper.
   void Shutdown();

protected:
   // Protected, so outside code cannot delete the registry directly or place it on the stack; its
   // life is ruled by references.
   ~MoProfilerRegistry() override;

private:
   void AddQuery(const std::string& kind, Pelion::Ref<Pelion::PerfCounter::Query>& counterQuery,
                 Qor::Profiler::Query::Info* info, Pelion::Ref<Ostra::MoRef>& out);

   Pelion::Ref<Pelion::Service::Logger> logger;
   // Fetched once in the constructor and held without a reference, so it must outlive this object.
   Pelion::PerfCounter::Registry* const counterRegistry;
   // Guarded by this object's lock. An entry keeps its query alive even when no client holds it,
   // until Forget removes it.
   std::list<Pelion::Ref<MoProfilerQuery>> queries;
   // Guarded by the same lock and never stepped back: after queries 0, 1 and 2 the next is 3, even
   // if 1 has been destroyed, so a stale id does not come to mean a newer query.
   uint32_t nextQueryNumber = 0;
};

// Pairs one counter query with the description it was made from. The object may live on after
// DestroyQuery while someone still holds a reference, but it is then neither listed nor mapped.
class MoProfilerQuery : public virtual Qor::Profiler::Query, public QorMoMutexed {
public:
   MoProfilerQuery(Pelion::Service::Logger* logger, const std::string& id,
                   MoProfilerRegistry* registry, Pelion::PerfCounter::Query* counterQuery,
                   Qor::Profiler::Query::Info* info);

   void GetInfo(Pelion::Ref<Qor::Profiler::Query::Info>& out) override;
   void Execute(Pelion::Ref<Ostra::DataArray<Qor::Profiler::QueryResult>>& out) override;
   void DestroyQuery() override;

   void GetOwnerEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }
   void GetEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }

protected:
   ~MoProfilerQuery() override;

private:
   Pelion::Ref<Pelion::Service::Logger> logger;
   // Not owning: a reference here would form a cycle with the registry's list, and neither side
   // would be freed. The registry must therefore still exist when DestroyQuery runs.
   MoProfilerRegistry* registry;
   Pelion::Ref<Pelion::PerfCounter::Query> counterQuery;
   Pelion::Ref<Qor::Profiler::Query::Info> info;
};

class MoProfiler : public virtual Qor::Profiler::Profiler,
                   public Pelion::PerfCounter::LwStatsProvider,
                   public QorMoMutexed {
public:
   MoProfiler(const std::string& id, Pelion::Service::Logger* logger);

   void GetPerfCounterRegistry(Pelion::Ref<Ostra::MoRef>& out) override;
   // "MoRegistryStats", "SessionStats" and "SystemStats" (with "SystemStats/Heap" when
   // "debug.heapWalkEnabled" is set).
   void ReportStats(Pelion::PerfCounter::LwStatsBuilder& builder) override;
   void GetObjectScores(std::string& out) override;
   // Keeps no such scores, so the answer is an empty text, whatever the string held before.
   void GetRefTrackerScores(std::string& out) override { out.clear(); }
   void GetHeapInformation(std::string& out) override;
   // NotImplemented.
   void GetQoraObjectScores(const std::string& host, std::string& out) override;
   void EnableCollection() override;
   void DisableCollection() override;

   void GetOwnerEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }
   void GetEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }

   // Borrowed: the pointer stays good while the profiler lives, unless the caller takes a
   // reference of its own.
   MoProfilerRegistry* GetRegistry() const { return registry.Get(); }

protected:
   ~MoProfiler() override;

private:
   // Set in the constructor and not replaced afterwards, which is why it is read without a lock.
   Pelion::Ref<MoProfilerRegistry> registry;
};
