// The registry of performance counters.
#include "pelion/perfCounter/RegistryImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/StringUtil.h"
#include "pelion/perfCounter/NamesQueryImpl.h"
#include "pelion/perfCounter/QueryImpl.h"
#include "pelion/perfCounter/RWLockGuard.h"
#include "pelion/perfCounter/RegexQueryImpl.h"
#include "pelion/perfCounter/SingleGroupPublisher.h"

#include <algorithm>
#include <set>

namespace Pelion::PerfCounter {

namespace {

// The registry's locks track holders per thread and let writers in fairly.
constexpr int32_t kRegistryLockKind = 3;

// "/a/b" passes; "a/b", "/a/" and "/a//b" fail, and so does "/" alone, as it ends with a slash
// too. ListChildren builds on this: an entry with a trailing slash can only be a directory.
bool IsValidCounterName(const std::string& name) {
   return StringUtil::StartsWith(name, "/") && !StringUtil::EndsWith(name, "/") &&
          name.find("//") == std::string::npos;
}

} // namespace

// The caller's handle on one registered group. It holds a reference to the registry, so the
// registry outlives its handles, and it gives the group up at most once, through Unregister or on
// destruction.
class RegistryImpl::RegistryItemImpl : public RegistryItem, public ObjectImpl {
public:
   RegistryItemImpl(int32_t id, RegistryImpl* registry) : id(id), registry(registry) {}
   // An exception from unregistering ends the process.
   ~RegistryItemImpl() override { Unregister(); }

   void Unregister() override {
      if (!unregistered) {
         // Set before the call, so neither a second Unregister nor the destructor repeats it, even
         // when the call throws.
         unregistered = true;
         registry->UnregisterGroup(id);
      }
   }

private:
   bool unregistered = false;
   const int32_t id;
   const Ref<RegistryImpl> registry;
};

RegistryImpl::RegistryImpl() : RWLockableObjectImpl(kRegistryLockKind) {
   Service::CreateLogger(Service::GetDefaultLogger(), "PerfCounter::Registry", logger);
}

RegistryImpl::~RegistryImpl() {
   if (logger->level >= Service::kLogWarning) {
      if (!queries.empty()) {
         Service::Log(logger.Get(), Service::kLogWarning,
                      "Destruction: Queries are still registered -- %1 queries.", queries.size());
      }
      if (!counterTree.empty()) {
         Service::Log(logger.Get(), Service::kLogWarning,
                      "Destruction: Counters are still registered -- %1 counters.",
                      counterTree.size());
      }
   }
}

void RegistryImpl::RegisterGroup(const Ref<Metadata>& counter, CounterValueSource* source,
                                 Ref<RegistryItem>& item) {
   Ref<GroupPublisher> publisher = new SingleGroupPublisher(counter, source);
   // Going through RegisterPublisher with a list of one gives a single counter the same name and
   // duplicate checks as a group.
   RegisterPublisher({counter}, publisher.Get(), item);
}

void RegistryImpl::RegisterPublisher(const std::vector<Ref<Metadata>>& counters,
                                     GroupPublisher* publisher, Ref<RegistryItem>& item) {
   Ref<RegistryItem> created;
   {
      RWLockGuard guard(*this, RWLockGuard::kWrite);
      // All names are checked before anything is stored, so a rejected list leaves no part of its
      // group behind.
      ValidateNewCounters(counters);
      // Ids grow with each registration, and queries collect group by group in id order, so
      // earlier registrations are asked first.
      int32_t id = nextPublisherId++;
      Ref<RegistryPublisher> group = new RegistryPublisher(id, counters, publisher);
      publishers.emplace(id, group);
      for (const Ref<Metadata>& counter : group->counters) {
         counterTree.emplace(counter->GetName(), new CounterNode(counter.Get(), group.Get()));
      }
      // Cached selections do not contain the new counters; after the reset each query resolves
      // again at its next Execute.
      ResetQueries();
      created = new RegistryItemImpl(id, this);
      item.Swap(created);
   }
   // The item's previous content may be the last reference to another registration of this
   // registry, whose release needs the write lock.
   created.Reset();
}

// Reads the tree, so the caller must hold the registry's lock, and keep it until the names are
// added, or another thread could take one in between.
void RegistryImpl::ValidateNewCounters(const std::vector<Ref<Metadata>>& counters) const {
   std::set<std::string> seen;
   for (const Ref<Metadata>& counter : counters) {
      const std::string& name = counter->GetName();
      if (!IsValidCounterName(name)) {
         throw InvalidArgumentException(name);
      }
      // Finds repeats within the list itself, which the tree cannot show because none of these
      // names is in it yet.
      if (!seen.insert(name).second) {
         if (logger->level >= Service::kLogWarning) {
            Service::Log(logger.Get(), Service::kLogWarning,
                         "ValidateNewCounters: Counter %1 added twice.", name);
         }
         throw AlreadyExistsException();
      }
      if (counterTree.count(name) != 0) {
         if (logger->level >= Service::kLogWarning) {
            Service::Log(logger.Get(), Service::kLogWarning,
                         "ValidateNewCounters: Counter %1 exists.", name);
         }
         throw AlreadyExistsException();
      }
   }
}

void RegistryImpl::UnregisterGroup(int32_t id) {
   Ref<RegistryPublisher> removed;
   {
      RWLockGuard guard(*this, RWLockGuard::kWrite);
      auto entry = publishers.find(id);
      if (entry == publishers.end()) {
         throw NotFoundException(FormatString("%1: id = %2", "UnregisterGroup", id));
      }
      // Queries drop their cached nodes before the group goes, so a later Execute cannot reach the
      // removed publisher through them.
      ResetQueries();
      for (const Ref<Metadata>& counter : entry->second->counters) {
         counterTree.erase(counter->GetName());
      }
      // Moved out first, so that erasing the entry does not destroy the publisher while the write
      // lock is held.
      removed = std::move(entry->second);
      publishers.erase(entry);
   }
   // The publisher's destructor may release items or queries of this registry.
   removed.Reset();
}

int32_t RegistryImpl::ListChildren(const std::string& path, std::vector<std::string>& names) {
   RWLockGuard guard(*this, RWLockGuard::kRead);
   if (path.empty() || path.back() != '/') {
      if (counterTree.count(path) == 0) {
         return 0;
      }
      names.push_back(path);
      return 1;
   }
   std::set<std::string> entries;
   // Names sharing a prefix are neighbours in the ordered tree, so the walk starts at the first
   // candidate and stops at the first name without the prefix.
   for (auto entry = counterTree.lower_bound(path);
        entry != counterTree.end() && StringUtil::StartsWith(entry->first, path); ++entry) {
      const std::string& name = entry->first;
      // The search starts behind the path. For "/a/", the name "/a/x" has no further slash and is
      // listed whole, while "/a/b/c" and "/a/b/d" are both cut to "/a/b/", which the set keeps
      // once.
      size_t slash = name.find('/', path.size());
      entries.insert(slash == std::string::npos ? name : name.substr(0, slash + 1));
   }
   names.insert(names.end(), entries.begin(), entries.end());
   return static_cast<int32_t>(entries.size());
}

void RegistryImpl::CreateNamesQuery(const std::vector<std::string>& names, Ref<Query>& query) {
   AddQuery(new NamesQueryImpl(this, names), query);
}

void RegistryImpl::CreateRegexQuery(const std::string& pattern, bool caseSensitive,
                                    Ref<Query>& query) {
   AddQuery(new RegexQueryImpl(this, pattern, caseSensitive), query);
}

void RegistryImpl::AddQuery(QueryImpl* query, Ref<Query>& out) {
   // Declared outside the guarded block: on an exception the lock is released first, and only then
   // the query, whose release takes the write lock again in RemoveQuery.
   Ref<Query> created = query;
   {
      RWLockGuard guard(*this, RWLockGuard::kWrite);
      // Listed before it attaches, so that a failure leaves a detached query nobody lists.
      queries.push_back(query);
      query->Attach(&counterTree);
   }
   // Outside the lock: what `out` held may be the last reference to a query of this
   // registry, whose release needs the write lock.
   out = created;
}

// The list holds plain pointers, so a query must leave it here before it is destroyed, or
// ResetQueries would call a dead object. A query that was not listed is simply not found.
void RegistryImpl::RemoveQuery(QueryImpl* query) {
   RWLockGuard guard(*this, RWLockGuard::kWrite);
   query->Detach();
   queries.erase(std::remove(queries.begin(), queries.end(), query), queries.end());
}

// The caller holds the write lock, so no Execute is running. Reset throws for a detached query,
// but listing goes together with attaching, and detaching with removal, under one lock hold, so
// none is met here.
void RegistryImpl::ResetQueries() {
   for (QueryImpl* query : queries) {
      query->Reset();
   }
}

std::string RegistryImpl::ToString() const {
   try {
      // The read lock keeps the three containers unchanged while they are walked.
      RWLockGuard guard(*this, RWLockGuard::kRead);
      std::string text;
      text.reserve(256);
      text += ObjectImpl::ToString();
      text += " Publisher = { ";
      const char* separator = "";
      for (const auto& [id, group] : publishers) {
         text += separator;
         text += group->ToString();
         separator = ", ";
      }
      text += "} CounterTree = { ";
      separator = "";
      for (const auto& [name, node] : counterTree) {
         text += separator;
         FormatInto(text, "{%1 => 0x%2}", name, static_cast<const void*>(node->counter));
         separator = ", ";
      }
      text += "} Queries = { ";
      separator = "";
      for (const QueryImpl* query : queries) {
         text += separator;
         text += query->ToString();
         separator = ", ";
      }
      text += "}";
      return text;
   } catch (...) {
      // Reached when building the text fails, for example for lack of memory; unwinding has
      // released the lock by then.
      return ObjectImpl::ToString();
   }
}

} // namespace Pelion::PerfCounter
