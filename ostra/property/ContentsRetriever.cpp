// The contents retriever and its per-object helper.
#include "ostra/property/ContentsRetriever.h"

#include "ostra/nalva/DynamicProperty.h"
#include "ostra/property/PropertyProvider.h"

namespace Ostra::PropertyProviderGraph {

// Reads objects reached through the rule graph and gathers their records into pages. Retrieve
// steps the graph, which obtains a node helper through CreateHelper; the helper's Update reads the
// object and passes traversal values to the receiver, and its Report turns the stored content into
// a record. AddContent puts the record on the current page or, once that is full, into the
// overflow that opens the next page. Records can only be added while Retrieve runs, since `page`
// is null between calls.
class ContentsRetriever::NodeHelper : public Pelion::ObjectImpl, public Graph::NodeHelper {
public:
   NodeHelper(MoRef* reference, NodeType* nodeType, ContentsRetriever* retriever)
       : reference(reference), nodeType(nodeType), retriever(retriever) {}

   void Update(bool reportedNow, Graph::UpdateReceiver& receiver) override {
      // Stored before the early return, so a repeated call can change whether the object is
      // reported without reading it again.
      reported = reportedNow;
      if (content) {
         return;
      }
      try {
         Pelion::Ref<ManagedObject> object;
         retriever->adapter->FindObject(reference.Get(), object);
         auto* provider = dynamic_cast<PropertyProvider*>(object.Get());
         // A null object fails the cast too, so a missing object and one that provides no
         // properties both count as gone.
         if (provider == nullptr) {
            receiver.Gone();
            return;
         }
         provider->_RetrieveContents(nodeType->GetInterestSet(), nullptr, false, nullptr, false,
                                     content);
         if (!content || !nodeType->HasTraversalPaths()) {
            return;
         }
         const auto& properties = content->GetPropSet()->GetElements();
         // Values go to the receiver in reverse property order.
         for (auto it = properties.rbegin(); it != properties.rend(); ++it) {
            auto* property = static_cast<DynamicProperty*>(it->Get());
            if (nodeType->IsTraversalPath(property->GetName().GetText(), false)) {
               receiver.OnValue(property->GetName().GetText(), property->GetVal());
            }
         }
      } catch (const Pelion::WrongThreadException&) {
         // No caller to read for: the whole retrieval fails, not this object.
         throw;
      } catch (const Pelion::Exception&) {
         // An object that cannot be found or read yields no record and leads nowhere.
      }
   }

   void Report() override {
      Pelion::Ref<ObjectContent> fetched;
      // Taking the content out leaves the helper holding none, even when the object is not
      // reported.
      fetched.Swap(content);
      if (!reported || !fetched) {
         return;
      }
      if (!nodeType->HasTraversalOnlyPaths()) {
         retriever->AddContent(fetched.Get());
         return;
      }
      // The fetched content also holds paths read only to find further objects, so a filtered
      // record is built. If "name" is reported and "parent" only followed, just "name" remains;
      // with no reported paths, the record carries the object and two empty sets.
      Pelion::Ref<ObjectContent> record(new ObjectContent());
      record->SetObj(fetched->GetObj());
      Pelion::Ref<DataArray<DynamicProperty>> propSet(new DataArray<DynamicProperty>());
      Pelion::Ref<DataArray<Core::PropertyCollector::MissingProperty>> missingSet(
          new DataArray<Core::PropertyCollector::MissingProperty>());
      if (nodeType->HasReportedPaths()) {
         for (const auto& element : fetched->GetPropSet()->GetElements()) {
            auto* property = static_cast<DynamicProperty*>(element.Get());
            if (!nodeType->IsTraversalOnly(property->GetName().GetText(), false)) {
               propSet->Append(property);
            }
         }
         for (const auto& element : fetched->GetMissingSet()->GetElements()) {
            auto* missing = static_cast<Core::PropertyCollector::MissingProperty*>(element.Get());
            if (!nodeType->IsTraversalOnly(missing->GetPath().GetText(), false)) {
               missingSet->Append(missing);
            }
         }
      }
      record->SetPropSet(propSet.Get());
      record->SetMissingSet(missingSet.Get());
      retriever->AddContent(record.Get());
   }

   void Removed() override {}

private:
   const Pelion::Ref<MoRef> reference;
   NodeType* const nodeType;
   // Not counted, because the retriever owns its helpers and a reference back would form a cycle.
   ContentsRetriever* const retriever;
   bool reported = false;
   Pelion::Ref<ObjectContent> content;
};

// Limits such as 0 or -1 become 0xFFFFFFFF, so the page checks need no case for "no limit".
ContentsRetriever::ContentsRetriever(AdapterServer* adapter, Rules* rules, int32_t maxObjects)
    : adapter(adapter), rules(rules),
      maxObjects(maxObjects < 1 ? 0xFFFFFFFFu : static_cast<uint32_t>(maxObjects)) {}

// Defined here, where the node helpers are complete.
ContentsRetriever::~ContentsRetriever() = default;

bool ContentsRetriever::Retrieve(Pelion::Ref<DataArray<ObjectContent>>& out) {
   if (!graph) {
      graph = std::make_unique<Graph>(rules.Get(), this);
   }
   out = nullptr;
   page = new DataArray<ObjectContent>();
   // With a limit of 100 and 130 records left over, 100 move to this page, 30 remain, and the
   // graph is not stepped in this call.
   size_t moved = std::min<size_t>(overflow.size(), maxObjects);
   for (size_t i = 0; i < moved; ++i) {
      page->Append(overflow[i].Get());
   }
   overflow.erase(overflow.begin(), overflow.begin() + static_cast<long>(moved));
   // A full page does not end the loop; the first record beyond it does. Overflow is thus empty
   // afterwards only if the graph is finished, which makes the return value exact and avoids an
   // empty last page.
   while (overflow.empty() && graph->Step()) {
   }
   out.Swap(page);
   page = nullptr;
   return overflow.empty();
}

// The returned pointer is borrowed: `helpers` keeps the reference, and is declared before `graph`,
// so it outlives it.
Graph::NodeHelper* ContentsRetriever::CreateHelper(MoRef* reference, NodeType* nodeType, bool) {
   helpers.emplace_back(new NodeHelper(reference, nodeType, this));
   return helpers.back().Get();
}

void ContentsRetriever::AddContent(ObjectContent* record) {
   if (page->GetLength() >= maxObjects) {
      overflow.emplace_back(record);
   } else {
      page->Append(record);
   }
}

} // namespace Ostra::PropertyProviderGraph
