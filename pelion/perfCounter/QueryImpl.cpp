// The common part of the registry's queries: options, cached selection and collection.
#include "pelion/perfCounter/QueryImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/perfCounter/RWLockGuard.h"

#include <algorithm>

namespace Pelion::PerfCounter {

namespace {

// Runs a query in three cached steps: resolving picks the nodes, grouping sorts them by publisher
// id, and collecting asks each publisher once for its values. The state records how far the cache
// has got, so Execute does just the steps still due. It holds the registry's read lock throughout,
// which keeps the registry from resetting the cache halfway.
void CheckOption(QueryOption option) {
   if (option != IncludeMetadata && option != FetchValues) {
      throw InvalidArgumentException();
   }
}

} // namespace

QueryImpl::QueryImpl(RegistryImpl* registry) : registry(registry) {}

bool QueryImpl::GetOption(QueryOption option) const {
   RWLockGuard guard(*registry, RWLockGuard::kRead);
   CheckOption(option);
   return option == IncludeMetadata ? includeMetadata : fetchValues;
}

void QueryImpl::SetOption(QueryOption option, bool on) {
   RWLockGuard guard(*registry, RWLockGuard::kRead);
   CheckOption(option);
   (option == IncludeMetadata ? includeMetadata : fetchValues) = on;
}

int32_t QueryImpl::Execute(QueryResultMap& results) {
   RWLockGuard guard(*registry, RWLockGuard::kRead);
   if (state == kDetached) {
      throw InvalidStateException();
   }
   // Each step advances the state, so the tests run on into each other: a first run goes from
   // attached through resolved to grouped, a repeated one goes straight to collecting.
   if (state == kAttached) {
      ResolveStep();
   }
   if (state == kResolved) {
      GroupStep();
   }
   return CollectStep(results);
}

void QueryImpl::Attach(const CounterTree* counterTree) {
   if (state != kDetached) {
      throw InvalidStateException();
   }
   tree = counterTree;
   state = kAttached;
}

void QueryImpl::Reset() {
   if (state == kDetached) {
      throw InvalidStateException();
   }
   // Clearing both containers also drops the references to nodes whose counters may be leaving the
   // registry. The tree pointer stays valid for the next resolve.
   matched.clear();
   groups.clear();
   state = kAttached;
}

void QueryImpl::Detach() {
   // A query whose listing failed before Attach still passes through here when it is released, so
   // being detached already is no error.
   if (state == kDetached) {
      return;
   }
   Reset();
   tree = nullptr;
   state = kDetached;
}

void QueryImpl::OnLastReference() {
   // The state is read under the registry's lock there: a publisher registering meanwhile
   // resets every query under that lock.
   registry->RemoveQuery(this);
}

void QueryImpl::ResolveStep() {
   if (state != kAttached) {
      throw InvalidStateException();
   }
   Resolve(*tree, matched);
   state = kResolved;
}

void QueryImpl::GroupStep() {
   if (state != kResolved) {
      throw InvalidStateException();
   }
   for (const Ref<CounterNode>& node : matched) {
      groups[node->publisher->id].push_back(node);
   }
   state = kGrouped;
}

int32_t QueryImpl::CollectStep(QueryResultMap& results) {
   if (state != kGrouped) {
      throw InvalidStateException();
   }
   int32_t total = 0;
   std::vector<Ref<Metadata>> counters;
   std::vector<CounterValue> values;
   for (const auto& [id, nodes] : groups) {
      // A group comes into being with its first node, so front() exists, and its publisher is the
      // one for the whole group.
      Ref<GroupPublisher> publisher = nodes.front()->publisher->publisher;
      counters.clear();
      for (const Ref<CounterNode>& node : nodes) {
         counters.emplace_back(node->counter);
      }
      values.clear();
      if (fetchValues) {
         publisher->GetValues(counters, values);
      } else {
         values.resize(counters.size());
      }
      // Only pairs present in both vectors are used: 3 counters with 2 values give 2 results, and
      // the third counter is not counted.
      size_t processed = std::min(counters.size(), values.size());
      for (size_t i = 0; i < processed; ++i) {
         const std::string& name = counters[i]->GetName();
         if (results.find(name) == results.end()) {
            Ref<Metadata> metadata = includeMetadata ? counters[i] : Ref<Metadata>();
            results.emplace(name, new QueryResult(metadata, values[i]));
         }
      }
      total += static_cast<int32_t>(processed);
   }
   return total;
}

} // namespace Pelion::PerfCounter
