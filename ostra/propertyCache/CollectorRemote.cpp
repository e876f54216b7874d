// Retrievals and waits handed to a property collector's own methods.
#include "ostra/propertyCache/CollectorRemote.h"

#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "pelion/core/ObjectImpl.h"

namespace Ostra {

namespace {

using Core::PropertyCollector;

// Forwards to a collector it holds a reference to. Waits pass straight through, while retrievals
// gather the pages of an answer into one array.
class CollectorRemote : public RemoteCollector, public Pelion::ObjectImpl {
public:
   explicit CollectorRemote(PropertyCollector* collector) : collector(collector) {}

   void Retrieve(DataArray<PropertyCollector::FilterSpec>* specSet,
                 Pelion::Ref<DataArray<PropertyCollector::ObjectContent>>& out) override {
      // Set before the first call, so the caller gets an empty array rather than null when nothing
      // matches. If a later call throws, the array holds the pages read so far.
      out = new DataArray<PropertyCollector::ObjectContent>();
      Pelion::Ref<PropertyCollector::RetrieveOptions> options(
          new PropertyCollector::RetrieveOptions());
      Pelion::Ref<PropertyCollector::RetrieveResult> page;
      collector->RetrievePropertiesEx(specSet, options.Get(), page);
      // No result at all means that nothing matched.
      while (page.Get() != nullptr) {
         for (const Pelion::Ref<Any>& content : page->GetObjects()->GetElements()) {
            out->GetElements().push_back(content);
         }
         // A page without a token is the last one.
         if (!page->GetToken().IsSet()) {
            break;
         }
         // Copied because the call replaces `page`, and with it the object that owns the token,
         // while the token is still an argument.
         const std::string token = page->GetToken().GetValue();
         collector->ContinueRetrievePropertiesEx(token, page);
      }
   }

   void WaitForUpdates(const Pelion::Optional<std::string>& version,
                       PropertyCollector::WaitOptions* options,
                       Pelion::Ref<PropertyCollector::UpdateSet>& out) override {
      collector->WaitForUpdatesEx(version, options, out);
   }

private:
   const Pelion::Ref<PropertyCollector> collector;
};

} // namespace

void CreateCollectorRemote(PropertyCollector* collector, Pelion::Ref<RemoteCollector>& out) {
   out = new CollectorRemote(collector);
}

void CreateCollectorRemote(StubAdapter* adapter, MoRef* collector,
                           Pelion::Ref<RemoteCollector>& out) {
   Pelion::Ref<ManagedObject> stub;
   // The stub stands for the remote object behind the collector's interface, so the overload above
   // can use it like a local collector.
   CheckedCast<ManagedObjectType>(GetType<PropertyCollector>())
       ->CreateStub(collector, adapter, nullptr, stub);
   CreateCollectorRemote(CheckedCast<PropertyCollector>(stub.Get()), out);
}

} // namespace Ostra
