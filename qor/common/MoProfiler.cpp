// The profiler objects of the profiler API and their counter queries.
#include "qor/common/MoProfiler.h"

#include "ostra/Array.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Log.h"
#include "pelion/core/StringWriter.h"
#include "pelion/http/ConnectionPool.h"
#include "pelion/main/App.h"
#include "pelion/main/SessionPool.h"
#include "pelion/perfCounter/LwStatsBuilderImpl.h"
#include "pelion/perfCounter/Metadata.h"
#include "pelion/perfCounter/QueryResult.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLroList.h"

namespace {

// A query's lock is above its registry's (level 0): destroying a query takes the registry's
// lock inside its own.
constexpr int32_t kQueryLockLevel = 1;

// Callers leave their output argument untouched, since the throw comes before anything is written.
void ThrowNotImplemented() {
   Pelion::Ref<Ostra::Fault::NotImplemented> fault(new Ostra::Fault::NotImplemented());
   fault->Throw();
}

// Opens `name` for the scope.
class Group {
public:
   // Pushes the name at once, so whatever is reported until the end of the scope lands under it.
   Group(Pelion::PerfCounter::LwStatsBuilder& builder, const std::string& name) : builder(builder) {
      builder.PushName(name);
   }
   // Runs on every way out of the scope, an exception included, so a failing reporter cannot leave
   // its name open and pull later groups beneath it.
   ~Group() { builder.PopName(); }
   // A copy would pop the same name a second time and unbalance the builder.
   Group(const Group&) = delete;
   Group& operator=(const Group&) = delete;

private:
   // Held by reference, so the builder must outlive the group.
   Pelion::PerfCounter::LwStatsBuilder& builder;
};

} // namespace

// ---- registry ----

MoProfilerRegistry::MoProfilerRegistry(Pelion::Service::Logger* logger, const std::string& id)
    : Ostra::PropertyProviderMixin(id), QorMoMutexed(id, 0), logger(logger),
      counterRegistry(Pelion::PerfCounter::GetRegistry()) {
   // Comes after the members are set, so the mapper is never given a registry whose logger or
   // counter source is still unset. Shutdown undoes it.
   ManagedObjectMapper::Register(this, id);
}

MoProfilerRegistry::~MoProfilerRegistry() = default;

// Each pass destroys the query at the front and relies on DestroyQuery calling Forget to shorten
// the list; without that the loop would not end. With three queries listed there are three
// destroying passes, and a fourth finds the list empty and leaves.
void MoProfilerRegistry::Shutdown() {
   for (;;) {
      Pelion::Ref<MoProfilerQuery> query;
      {
         // Held only while the front entry is read. DestroyQuery takes the query's lock (level 1)
         // and then this one (level 0) inside Forget, so calling it with this lock held would
         // reverse the order.
         QorExclusiveLocker hold(*this);
         if (queries.empty()) {
            break;
         }
         // The copied reference keeps the query alive once the lock is gone, even if another
         // thread destroys and forgets it in between.
         query = queries.front();
      }
      query->DestroyQuery();
   }
   // Reached only when the list was seen empty, so the registry stays registered while its queries
   // are being destroyed.
   ManagedObjectMapper::Unregister(this);
}

// Hands out references to the queries, not the queries themselves. With no query listed the result
// is an empty array rather than null.
void MoProfilerRegistry::GetQuery(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   QorLocker hold(*this);
   out = new Ostra::DataArray<Ostra::MoRef>();
   for (const auto& query : queries) {
      out->Append(query->GetMoRef());
   }
}

void MoProfilerRegistry::EnumeratePath(const std::string& path,
                                       Pelion::Ref<Ostra::Array<std::string>>& out) {
   QorLocker hold(*this);
   out = new Ostra::Array<std::string>();
   // The counter registry fills the new array's own elements, so no second copy of the names is
   // made.
   counterRegistry->ListChildren(path, out->GetElements());
}

// The caller must hold the registry's exclusive lock, because the number and the list are changed
// here without taking it. The new query registers itself with the mapper in its constructor, then
// the list takes a reference that lasts until Forget, and the client receives only the managed
// reference.
void MoProfilerRegistry::AddQuery(const std::string& kind,
                                  Pelion::Ref<Pelion::PerfCounter::Query>& counterQuery,
                                  Qor::Profiler::Query::Info* info,
                                  Pelion::Ref<Ostra::MoRef>& out) {
   // One number runs through both kinds: a first names query becomes
   // "internal-profiler-query-names0", and a regex query made next becomes
   // "internal-profiler-query-regex1". The number alone therefore tells queries of one registry
   // apart.
   const std::string id =
       Pelion::FormatString("%1%2%3", "internal-profiler-query-", kind, nextQueryNumber++);
   Pelion::Ref<MoProfilerQuery> query(
       new MoProfilerQuery(logger.Get(), id, this, counterQuery.Get(), info));
   queries.push_back(query);
   out = query->GetMoRef();
}

// Makes the counter query first and wraps it through AddQuery afterwards, so an exception while it
// is being made leaves nothing listed or registered and uses up no number.
void MoProfilerRegistry::CreateNamesQuery(Ostra::Array<std::string>* names,
                                          Pelion::Ref<Ostra::MoRef>& out) {
   QorExclusiveLocker hold(*this);
   std::vector<std::string> copied;
   // A null array counts as an empty list of names; a query is still created.
   if (names != nullptr) {
      copied = names->GetElements();
   }
   Pelion::Ref<Pelion::PerfCounter::Query> counterQuery;
   counterRegistry->CreateNamesQuery(copied, counterQuery);
   Pelion::Ref<Qor::Profiler::Query::NamesInfo> info(new Qor::Profiler::Query::NamesInfo());
   // The description keeps its own copy of the names, so a client that later changes the array it
   // passed in does not alter what GetInfo reports.
   info->GetNames()->GetElements() = copied;
   AddQuery("names", counterQuery, info.Get(), out);
   if (logger->level >= Pelion::Service::kLogVerbose) {
      Pelion::Service::Log(logger.Get(), Pelion::Service::kLogVerbose,
                           "CreateNamesQuery created query '%1' with %2 names", out->GetId(),
                           int64_t(copied.size()));
   }
}

// Follows the same order as CreateNamesQuery: counter query, description, then AddQuery under the
// lock taken here. The pattern and the case flag are stored unchanged in the description for
// GetInfo.
void MoProfilerRegistry::CreateRegexQuery(const std::string& regex, const bool& caseSensitive,
                                          Pelion::Ref<Ostra::MoRef>& out) {
   QorExclusiveLocker hold(*this);
   Pelion::Ref<Pelion::PerfCounter::Query> counterQuery;
   counterRegistry->CreateRegexQuery(regex, caseSensitive, counterQuery);
   Pelion::Ref<Qor::Profiler::Query::RegexInfo> info(new Qor::Profiler::Query::RegexInfo());
   info->SetRegex(regex);
   info->SetCaseSensitive(caseSensitive);
   AddQuery("regex", counterQuery, info.Get(), out);
   if (logger->level >= Pelion::Service::kLogVerbose) {
      Pelion::Service::Log(logger.Get(), Pelion::Service::kLogVerbose,
                           "CreateRegexQuery created query '%1' with regex='%2' "
                           "caseSensitive='%3'",
                           out->GetId(), regex, caseSensitive);
   }
}

void MoProfilerRegistry::ClearAll() {
   // Thread statistics reach the published ones when their work ends; nothing is pending here.
}

// Searches by object identity. A query that is no longer listed is ignored, so two threads
// destroying the same query do not disturb the list.
void MoProfilerRegistry::Forget(MoProfilerQuery* query) {
   QorExclusiveLocker hold(*this);
   for (auto entry = queries.begin(); entry != queries.end(); ++entry) {
      if (entry->Get() == query) {
         // Drops the list's reference, which may be the last one besides the one DestroyQuery
         // holds for itself. The erased iterator is no longer valid, so the loop must end here.
         queries.erase(entry);
         return;
      }
   }
}

// ---- query ----

MoProfilerQuery::MoProfilerQuery(Pelion::Service::Logger* logger, const std::string& id,
                                 MoProfilerRegistry* registry,
                                 Pelion::PerfCounter::Query* counterQuery,
                                 Qor::Profiler::Query::Info* info)
    : Ostra::PropertyProviderMixin(id), QorMoMutexed(id, kQueryLockLevel), logger(logger),
      registry(registry), counterQuery(counterQuery), info(info) {
   ManagedObjectMapper::Register(this, id);
}

MoProfilerQuery::~MoProfilerQuery() = default;

// Gives out the stored description object itself, so every caller shares the same one.
void MoProfilerQuery::GetInfo(Pelion::Ref<Qor::Profiler::Query::Info>& out) {
   QorLocker hold(*this);
   out = info;
}

// The exclusive lock makes runs of one query follow each other and makes DestroyQuery wait for a
// run in progress. Different queries have their own locks and do not block each other here.
void MoProfilerQuery::Execute(Pelion::Ref<Ostra::DataArray<Qor::Profiler::QueryResult>>& out) {
   QorExclusiveLocker hold(*this);
   Pelion::PerfCounter::QueryResultMap counters;
   counterQuery->Execute(counters);
   if (logger->level >= Pelion::Service::kLogVerbose) {
      Pelion::Service::Log(logger.Get(), Pelion::Service::kLogVerbose,
                           "Executed query with %1 results", int64_t(counters.size()));
   }
   out = new Ostra::DataArray<Qor::Profiler::QueryResult>();
   for (const auto& [name, counter] : counters) {
      Pelion::Ref<Qor::Profiler::Metadata> metadata(new Qor::Profiler::Metadata());
      metadata->SetName(name);
      // Kind 1 is reported as a gauge. A counter of another kind, or one without metadata, is
      // reported as a plain counter.
      metadata->SetTypeProperty(counter->GetMetadata() && counter->GetMetadata()->GetKind() == 1
                                    ? Qor::Profiler::CounterType::gauge64
                                    : Qor::Profiler::CounterType::counter64);
      Pelion::Ref<Qor::Profiler::QueryResult> result(new Qor::Profiler::QueryResult());
      result->SetMetadata(metadata.Get());
      // A counter without a value still appears in the results, with its metadata but no value
      // set, so a client can tell it from a counter that reads 0.
      if (counter->GetValue().isSet) {
         result->SetValue(counter->GetValue().value);
      }
      out->Append(result.Get());
   }
}

// Leaves the registry's list first and the mapper second, all under the query's own lock.
void MoProfilerQuery::DestroyQuery() {
   // Forget may release the last other reference while this method is still running. Declared
   // before the locker, this one is destroyed after it, so the lock is released before the object
   // can be freed.
   Pelion::Ref<MoProfilerQuery> self(this);
   QorExclusiveLocker hold(*this);
   if (logger->level >= Pelion::Service::kLogVerbose) {
      Pelion::Service::Log(logger.Get(), Pelion::Service::kLogVerbose, "Destroy query");
   }
   registry->Forget(this);
   ManagedObjectMapper::Unregister(this);
}

// ---- profiler ----

MoProfiler::MoProfiler(const std::string& id, Pelion::Service::Logger* logger)
    : Ostra::PropertyProviderMixin(id), QorMoMutexed(id, 0),
      registry(new MoProfilerRegistry(logger, "internal-profiler-registry")) {}

// The queries point back to the registry without owning it, so they are all destroyed here, before
// the profiler gives up its reference to the registry.
MoProfiler::~MoProfiler() {
   registry->Shutdown();
}

void MoProfiler::GetPerfCounterRegistry(Pelion::Ref<Ostra::MoRef>& out) {
   out = registry->GetMoRef();
}

// The first groups sit in blocks of their own, so each name is popped before the next is pushed
// and they become siblings instead of nesting.
void MoProfiler::ReportStats(Pelion::PerfCounter::LwStatsBuilder& builder) {
   {
      Group group(builder, "MoRegistryStats");
      ManagedObjectMapper::CollectStats(builder);
   }
   Pelion::Service::App* app = Pelion::Service::GetApp();
   {
      Group group(builder, "SessionStats");
      // Without an application or a session pool the group is still opened, but nothing is
      // reported inside it.
      if (app != nullptr && app->GetSessionPool() != nullptr) {
         app->GetSessionPool()->ReportStats(builder);
      }
   }
   // A missing setting counts as false, so the heap group appears only when asked for.
   if (QorConfig::GetBool(false, "debug.heapWalkEnabled")) {
      Group group(builder, "SystemStats/Heap");
   }
   // Stays open to the end of the method, so the thread pool, the LRO list and the connection pool
   // all report beneath it.
   Group group(builder, "SystemStats");
   if (Pelion::System::ThreadPool* pool = Pelion::System::GetCurrentThreadPool()) {
      pool->ReportStats(builder);
   }
   QorLroList::DumpStats(builder);
   if (Pelion::Http::ConnectionPool* connections = Pelion::Http::GetDefaultConnectionPool()) {
      connections->ReportStats(builder);
   }
}

// Collects into a builder of its own on each call, so the text is a fresh reading and concurrent
// calls share no builder.
void MoProfiler::GetObjectScores(std::string& out) {
   Pelion::PerfCounter::LwStatsBuilderImpl builder;
   ReportStats(builder);
   Pelion::Ref<Pelion::StringWriter> text = Pelion::NewStringWriter();
   builder.Dump(*text);
   out = text->GetString();
}

void MoProfiler::GetHeapInformation(std::string& out) {
   Pelion::PerfCounter::LwStatsBuilderImpl builder;
   Pelion::Ref<Pelion::StringWriter> text = Pelion::NewStringWriter();
   builder.Dump(*text);
   out = text->GetString();
}

void MoProfiler::GetQoraObjectScores(const std::string&, std::string&) {
   ThrowNotImplemented();
}

void MoProfiler::EnableCollection() {
   ThrowNotImplemented();
}

void MoProfiler::DisableCollection() {
   ThrowNotImplemented();
}
