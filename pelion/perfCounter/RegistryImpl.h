// The registry of performance counters; its queries reach into it.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/RWLockableObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/CounterNode.h"
#include "pelion/perfCounter/Registry.h"
#include "pelion/perfCounter/RegistryPublisher.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Pelion::PerfCounter {

class QueryImpl;

// Registration, unregistration and query creation and removal take the write lock; listing,
// the text form and query execution the read lock. Publishers are never called under the
// write lock, and what a change releases (a replaced item, an unregistered group) is released
// after the lock, so its destructors may use the registry again.
class RegistryImpl : public virtual Registry, public System::RWLockableObjectImpl {
public:
   // Logs under "PerfCounter::Registry", a child of the default logger.
   RegistryImpl();
   ~RegistryImpl() override;

   void RegisterGroup(const Ref<Metadata>& counter, CounterValueSource* source,
                      Ref<RegistryItem>& item) override;
   void RegisterPublisher(const std::vector<Ref<Metadata>>& counters, GroupPublisher* publisher,
                          Ref<RegistryItem>& item) override;
   int32_t ListChildren(const std::string& path, std::vector<std::string>& names) override;
   void CreateNamesQuery(const std::vector<std::string>& names, Ref<Query>& query) override;
   void CreateRegexQuery(const std::string& pattern, bool caseSensitive,
                         Ref<Query>& query) override;
   // "<object> Publisher = { ... } CounterTree = { ... } Queries = { ... }".
   std::string ToString() const override;

   // Called by a dying query that is still attached: detaches it and forgets it.
   void RemoveQuery(QueryImpl* query);

private:
   class RegistryItemImpl;

   void ValidateNewCounters(const std::vector<Ref<Metadata>>& counters) const;
   // NotFoundException when the id is not registered.
   void UnregisterGroup(int32_t id);
   void ResetQueries();
   // Lists and attaches the new query, then hands it out.
   void AddQuery(QueryImpl* query, Ref<Query>& out);

   Ref<Service::Logger> logger;
   // Ids are never reused.
   int32_t nextPublisherId = 0;
   std::map<int32_t, Ref<RegistryPublisher>> publishers;
   CounterTree counterTree;
   // Live queries; each removes itself before it goes.
   std::vector<QueryImpl*> queries;
};

} // namespace Pelion::PerfCounter
