// The collector module's side of the process-wide collector object.
#include "ostra/property/PropertyCollectorFactory.h"

#include "ostra/property/PropertyCollectorImpl.h"
#include "pelion/core/ObjectImpl.h"

namespace Ostra::PropertyCollectorInt {

namespace {

// Binds the process-wide collector object to one graph: the collectors it makes, whether handed
// straight back or registered and stored with the session, share that graph.
class PropertyCollectorFactory : public CollectorFactory, public Pelion::ObjectImpl {
public:
   explicit PropertyCollectorFactory(CollectorGraph* graph) : graph(graph) {}

   void CreateCollector(AdapterServer* adapter, Pelion::Ref<SessionCollector>& out) override {
      Pelion::Ref<PropertyCollectorImpl> made;
      // The qualified name is needed: inside the class, the member CreateCollector would be found
      // first and hide the namespace's function.
      PropertyCollectorInt::CreateCollector(adapter, graph.Get(), made);
      out = made.Get();
   }

   void CreatePropertyCollector(AdapterServer* adapter, Pelion::Ref<MoRef>& result) override {
      CreateStoredCollector(adapter, graph.Get(), result);
   }

private:
   const Pelion::Ref<CollectorGraph> graph;
};

} // namespace

void CreatePropertyCollectorFactory(CollectorGraph* graph, Pelion::Ref<CollectorFactory>& out) {
   out = new PropertyCollectorFactory(graph);
}

} // namespace Ostra::PropertyCollectorInt
