// Binds the collector's needs to the traversal rules, contents retriever and update checker.
#include "ostra/property/StandardCollectorGraph.h"

#include "ostra/property/ContentsRetriever.h"
#include "ostra/property/TraversalRules.h"
#include "ostra/property/UpdateChecker.h"
#include "pelion/core/ObjectImpl.h"

#include <vector>

namespace Ostra::PropertyCollectorInt {

namespace {

namespace Graphs = PropertyProviderGraph;

class CompiledRules : public CompiledSpecs, public Pelion::ObjectImpl {
public:
   explicit CompiledRules(Graphs::Rules* rules) : rules(rules) {}
   bool AllSkipped() const override { return rules->AllSkipped(); }
   const Pelion::Ref<Graphs::Rules> rules;
};

class RetrieverPager : public ContentsPager, public Pelion::ObjectImpl {
public:
   RetrieverPager(AdapterServer* adapter, Graphs::Rules* rules, int32_t maxObjects)
       : retriever(new Graphs::ContentsRetriever(adapter, rules, maxObjects)) {}
   bool Retrieve(Pelion::Ref<DataArray<Core::PropertyCollector::ObjectContent>>& out) override {
      return retriever->Retrieve(out);
   }

private:
   const Pelion::Ref<Graphs::ContentsRetriever> retriever;
};

class CheckerOfRules : public FilterChecker, public Pelion::ObjectImpl {
public:
   CheckerOfRules(AdapterServer* adapter, ChangeListener* listener, Graphs::Rules* rules,
                  bool partialUpdates, int32_t historySize, int64_t version)
       : checker(new Graphs::UpdateChecker(adapter, listener, rules, partialUpdates,
                                           static_cast<uint32_t>(historySize),
                                           static_cast<uint64_t>(version))) {}
   void Notify(MoRef* object, bool replaced) override { checker->Notify(object, replaced); }
   bool Compute(int64_t base, int64_t version, int32_t budget,
                Core::PropertyCollector::FilterUpdate* update) override {
      return checker->Compute(static_cast<uint64_t>(base), static_cast<uint64_t>(version), budget,
                              update);
   }
   bool HasLeftOver() const override { return checker->HasLeftOver(); }
   void Abandon() override { checker->Abandon(); }
   size_t GetObjectCount() const override { return checker->GetNodeHelperCount(); }

private:
   const Pelion::Ref<Graphs::UpdateChecker> checker;
};

class StandardGraph : public CollectorGraph, public Pelion::ObjectImpl {
public:
   void Compile(const Version* version, DataArray<Core::PropertyCollector::FilterSpec>* specs,
                bool ignoreSkip, Pelion::Ref<CompiledSpecs>& out) override {
      std::vector<Core::PropertyCollector::FilterSpec*> list;
      for (const auto& spec : specs->GetElements()) {
         list.push_back(static_cast<Core::PropertyCollector::FilterSpec*>(spec.Get()));
      }
      Pelion::Ref<Graphs::Rules> rules(new Graphs::Rules(version, list, ignoreSkip));
      out = new CompiledRules(rules.Get());
   }
   void CreatePager(AdapterServer* adapter, CompiledSpecs* rules, int32_t maxObjects,
                    Pelion::Ref<ContentsPager>& out) override {
      out =
          new RetrieverPager(adapter, static_cast<CompiledRules*>(rules)->rules.Get(), maxObjects);
   }
   void CreateChecker(AdapterServer* adapter, ChangeListener* listener, CompiledSpecs* rules,
                      bool partialUpdates, int32_t historySize, int64_t version,
                      Pelion::Ref<FilterChecker>& out) override {
      out = new CheckerOfRules(adapter, listener, static_cast<CompiledRules*>(rules)->rules.Get(),
                               partialUpdates, historySize, version);
   }
};

} // namespace

void CreateStandardCollectorGraph(Pelion::Ref<CollectorGraph>& out) {
   out = new StandardGraph();
}

} // namespace Ostra::PropertyCollectorInt
