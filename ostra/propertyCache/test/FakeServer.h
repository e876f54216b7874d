// A remote server's objects and its collector's answers, for the cache's tests: retrievals
// read its state, and waits hand out the updates queued since the last one.
#pragma once

#include "ostra/propertyCache/RemoteCollector.h"
#include "ostra/propertyCache/test/CacheTestSupport.h"

#include "ostra/ManagedObjectType.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"

#include <map>
#include <string>
#include <vector>

namespace Ostra::CacheTesting {

// Plays the remote end of a cache: retrievals clone values out of the public `objects` map, and
// waits deliver the changes collected by Queue. The two are independent, as queuing a change does
// not touch `objects`, so a test can make them disagree to see where a cached value came from.
// FakeCollector offers the same state through the property-collector interface; it cuts a
// retrieval into pages, hands waits on to the server and records the calls it gets. Successive
// waits must pass the version that the last delivered update set carried.
class FakeServer : public RemoteCollector, public Pelion::ObjectImpl {
public:
   using Properties = std::map<std::string, Ref<Any>>;
   using FilterSpec = Core::PropertyCollector::FilterSpec;
   using ObjectContent = Core::PropertyCollector::ObjectContent;

   // The server's own state: its objects by id.
   std::map<std::string, Properties> objects;
   // The property names of each retrieval, "id:name" in the order asked.
   std::vector<std::vector<std::string>> retrievals;
   // While set, Retrieve throws before it touches anything, so `out` and `retrievals` stay as they
   // were.
   bool failRetrievals = false;

   void Retrieve(DataArray<FilterSpec>* specSet, Ref<DataArray<ObjectContent>>& out) override {
      if (failRetrievals) {
         throw Pelion::Exception("connection refused");
      }
      out = new DataArray<ObjectContent>();
      std::vector<std::string> asked;
      for (size_t s = 0; s < specSet->GetLength(); ++s) {
         FilterSpec* spec = specSet->Get(s);
         for (size_t o = 0; o < spec->GetObjectSet()->GetLength(); ++o) {
            MoRef* obj = spec->GetObjectSet()->Get(o)->GetObj();
            auto found = objects.find(obj->GetId());
            // An unknown object is left out without an error and adds nothing to the recorded
            // names, so the answer can be shorter than the request.
            if (found == objects.end()) {
               continue;
            }
            Ref<ObjectContent> content(new ObjectContent());
            content->SetObj(obj);
            for (size_t p = 0; p < spec->GetPropSet()->GetLength(); ++p) {
               for (const PropertyPath& path :
                    spec->GetPropSet()->Get(p)->GetPathSet()->GetElements()) {
                  asked.push_back(obj->GetId() + ":" + path.GetText());
                  auto value = found->second.find(path.GetText());
                  Ref<DynamicProperty> property(new DynamicProperty());
                  property->SetName(path);
                  // A property that the object lacks, or holds as null, is still answered, by an
                  // entry with its name and no value.
                  if (value != found->second.end() && value->second.Get() != nullptr) {
                     // Cloned because the cache keeps the value it is given and applies partial
                     // changes to it in place; a shared object would change the server's state
                     // too.
                     property->SetVal(Ref<Any>(value->second->Clone()).Get());
                  }
                  content->GetPropSet()->Append(property.Get());
               }
            }
            out->Append(content.Get());
         }
      }
      // Recorded even when no object matched, as an empty list.
      retrievals.push_back(asked);
   }

   // Queued updates, one object update per object touched since the last wait.
   void Queue(ObjectUpdate::Kind kind, const std::string& id, const Ref<Change>& change) {
      ObjectUpdate* update = nullptr;
      for (size_t i = 0; i < pending->GetLength(); ++i) {
         // The scan goes on after a match, so the latest pending update of the object is the one
         // found.
         if (pending->Get(i)->GetObj()->GetId() == id) {
            update = pending->Get(i);
         }
      }
      // A leave gets an update of its own. Another kind joins the pending update, whose own kind
      // stays: two enters and a modify of one object become a single enter with three changes, in
      // the order queued.
      if (update == nullptr || kind == ObjectUpdate::Kind::leave) {
         Ref<ObjectUpdate> added = NewUpdate(kind, id);
         pending->Append(added.Get());
         update = added.Get();
      }
      if (change.Get() != nullptr) {
         update->GetChangeSet()->Append(change.Get());
      }
   }

   void WaitForUpdates(const Pelion::Optional<std::string>& version,
                       Core::PropertyCollector::WaitOptions*,
                       Ref<Core::PropertyCollector::UpdateSet>& out) override {
      // The first call passes an unset version, which matches the initial state. A mismatch is
      // reported as a test failure, but the wait still answers.
      EXPECT_EQ(version.GetValue(), lastVersion);
      // With nothing queued the result is null and the version stays, so the next wait must pass
      // the same one again.
      if (pending->GetLength() == 0) {
         out = nullptr;
         return;
      }
      Ref<Core::PropertyCollector::FilterUpdate> filterUpdate(
          new Core::PropertyCollector::FilterUpdate());
      filterUpdate->SetObjectSet(pending.Get());
      filterUpdate->SetFilter(MoRef::Create(static_cast<ManagedObjectType*>(
                                                Ostra::GetType<Core::PropertyCollector::Filter>()),
                                            "filter-1")
                                  .Get());
      out = new Core::PropertyCollector::UpdateSet();
      // Counted up before use: the first delivered set has version "1", the second "2".
      lastVersion = std::to_string(++versions);
      out->SetVersion(lastVersion);
      out->GetFilterSet()->Append(filterUpdate.Get());
      // The delivered set now refers to the old array, so a new one is begun; clearing the old one
      // would empty the updates just handed out.
      pending = new Updates();
   }

private:
   Ref<Updates> pending{new Updates()};
   int versions = 0;
   std::string lastVersion;
};

// A collector that answers from a fake server's state, one object a page, for calls made to
// it directly or through the SOAP layers. Made once the types are initialised.
class FakeCollector : public Core::PropertyCollector, public Pelion::ObjectImpl {
public:
   // The server is not owned and must outlive the collector.
   explicit FakeCollector(FakeServer* server) : server(server) {}

   void RetrievePropertiesEx(DataArray<FilterSpec>* specSet, RetrieveOptions*,
                             Ref<RetrieveResult>& returned) override {
      // Reads all objects at once and replaces what was left of an earlier retrieval; the pages
      // are then cut from this result. If the server throws, the call is not recorded.
      server->Retrieve(specSet, pending);
      calls.push_back("RetrievePropertiesEx");
      NextPage(returned);
   }
   void ContinueRetrievePropertiesEx(const std::string& token,
                                     Ref<RetrieveResult>& returned) override {
      // The token is recorded but not compared with the one given out; the next page is simply the
      // next pending object.
      calls.push_back("ContinueRetrievePropertiesEx " + token);
      NextPage(returned);
   }
   void WaitForUpdatesEx(const Pelion::Optional<std::string>& version, WaitOptions* options,
                         Ref<UpdateSet>& returned) override {
      // A missing options object shows as "-". With options the maximum wait is printed, so a wait
      // of 5 seconds ends in " 5".
      calls.push_back("WaitForUpdatesEx " + version.GetValue() + " " +
                      (options != nullptr ? std::to_string(options->GetMaxWaitSeconds().GetValue())
                                          : std::string("-")));
      server->WaitForUpdates(version, options, returned);
   }

   void CreateFilter(FilterSpec*, const bool&, Ref<MoRef>&) override { Unexpected(); }
   void RetrieveContents(DataArray<FilterSpec>*, Ref<DataArray<ObjectContent>>&) override {
      Unexpected();
   }
   void CheckForUpdates(const Pelion::Optional<std::string>&, Ref<UpdateSet>&) override {
      Unexpected();
   }
   void WaitForUpdates(const Pelion::Optional<std::string>&, Ref<UpdateSet>&) override {
      Unexpected();
   }
   void CancelWaitForUpdates() override { Unexpected(); }
   void CancelRetrievePropertiesEx(const std::string&) override { Unexpected(); }
   void CreatePropertyCollector(Ref<MoRef>&) override { Unexpected(); }
   void Destroy() override { Unexpected(); }
   void GetFilter(Ref<DataArray<MoRef>>&) override { Unexpected(); }
   MoRef* GetMoRef() const override { return moRef.Get(); }

   std::vector<std::string> calls;

private:
   // Marks the test as failed without stopping it; the caller's output argument is left untouched.
   void Unexpected() { ADD_FAILURE() << "unexpected call"; }

   void NextPage(Ref<RetrieveResult>& returned) {
      if (pending->GetLength() == 0) {
         // A retrieval that matched nothing gives no result at all.
         returned = nullptr;
         return;
      }
      returned = new RetrieveResult();
      returned->GetObjects()->GetElements().push_back(pending->GetElements().front());
      // Erased only after the page has taken its own reference to the content.
      pending->GetElements().erase(pending->GetElements().begin());
      // Only a page with more behind it gets a token, which is what ends the caller's loop. The
      // counter runs on over later retrievals, so a token does not repeat within one collector.
      if (pending->GetLength() > 0) {
         returned->SetToken(std::to_string(pages++));
      }
   }

   const Ref<MoRef> moRef = MoRef::Create(
       static_cast<ManagedObjectType*>(Ostra::GetType<Core::PropertyCollector>()), "collector");
   FakeServer* server;
   // Null until the first RetrievePropertiesEx, so a continue call must follow one.
   Ref<DataArray<ObjectContent>> pending;
   int pages = 0;
};

} // namespace Ostra::CacheTesting
