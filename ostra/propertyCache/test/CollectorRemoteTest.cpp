// The remote-collector calls on a property collector: retrievals read every page, waits pass
// their version and options, and a cache reads a dropped object again through them.
#include "ostra/propertyCache/CollectorRemote.h"
#include "ostra/propertyCache/test/CacheTestSupport.h"
#include "ostra/propertyCache/test/FakeServer.h"

#include "ostra/Equality.h"
#include "pelion/main/ObjectImpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ostra::CacheTesting {
namespace {

using Core::PropertyCollector;
using Kind = ObjectUpdate::Kind;
using Op = Change::Op;

// A collector that answers from a fake server's state one object a page.
class PagingCollector : public PropertyCollector, public Pelion::ObjectImpl {
public:
   explicit PagingCollector(FakeServer* server) : server(server) {}

   void RetrievePropertiesEx(DataArray<FilterSpec>* specSet, RetrieveOptions*,
                             Ref<RetrieveResult>& returned) override {
      server->Retrieve(specSet, pending);
      calls.push_back("RetrievePropertiesEx");
      NextPage(returned);
   }
   void ContinueRetrievePropertiesEx(const std::string& token,
                                     Ref<RetrieveResult>& returned) override {
      calls.push_back("ContinueRetrievePropertiesEx " + token);
      NextPage(returned);
   }
   void WaitForUpdatesEx(const Pelion::Optional<std::string>& version, WaitOptions* options,
                         Ref<UpdateSet>& returned) override {
      calls.push_back("WaitForUpdatesEx " + version.GetValue() + " " +
                      std::to_string(options->GetMaxWaitSeconds().GetValue()));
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
   MoRef* GetMoRef() const override { return nullptr; }

   std::vector<std::string> calls;

private:
   void Unexpected() { ADD_FAILURE() << "unexpected call"; }

   void NextPage(Ref<RetrieveResult>& returned) {
      if (pending->GetLength() == 0) {
         // A retrieval that matched nothing gives no result at all.
         returned = nullptr;
         return;
      }
      returned = new RetrieveResult();
      returned->GetObjects()->GetElements().push_back(pending->GetElements().front());
      pending->GetElements().erase(pending->GetElements().begin());
      if (pending->GetLength() > 0) {
         returned->SetToken(std::to_string(pages++));
      }
   }

   FakeServer* server;
   Ref<DataArray<ObjectContent>> pending;
   int pages = 0;
};

class CollectorRemoteTest : public CacheTest {
protected:
   void SetUp() override {
      CacheTest::SetUp();
      for (const char* id : {"vm-1", "vm-2", "vm-3"}) {
         server->objects[id] = {{"name", Text(id)}, {"config", NewConfig(id)}};
      }
      CreateCollectorRemote(collector.Get(), remote);
   }

   Ref<FakeServer> server{new FakeServer()};
   Ref<PagingCollector> collector{new PagingCollector(server.Get())};
   Ref<RemoteCollector> remote;
};

TEST_F(CollectorRemoteTest, RetrievalsFollowTheTokensAndWaitsPassTheirArguments) {
   Ref<PropertyCollector::FilterSpec> spec(new PropertyCollector::FilterSpec());
   Ref<PropertyCollector::PropertySpec> props(new PropertyCollector::PropertySpec());
   props->GetPathSet()->GetElements().emplace_back("name");
   spec->GetPropSet()->Append(props.Get());
   for (const char* id : {"vm-1", "vm-2", "vm-3", "vm-9"}) {
      Ref<PropertyCollector::ObjectSpec> object(new PropertyCollector::ObjectSpec());
      object->SetObj(VmRef(id).Get());
      spec->GetObjectSet()->Append(object.Get());
   }
   Ref<DataArray<PropertyCollector::FilterSpec>> specSet(
       new DataArray<PropertyCollector::FilterSpec>());
   specSet->Append(spec.Get());
   Ref<DataArray<PropertyCollector::ObjectContent>> contents;
   remote->Retrieve(specSet.Get(), contents);
   ASSERT_EQ(contents->GetLength(), 3u);
   EXPECT_EQ(contents->Get(2)->GetObj()->GetId(), "vm-3");
   EXPECT_EQ(collector->calls,
             (std::vector<std::string>{"RetrievePropertiesEx", "ContinueRetrievePropertiesEx 0",
                                       "ContinueRetrievePropertiesEx 1"}));

   // Nothing matched: an empty answer.
   server->objects.clear();
   remote->Retrieve(specSet.Get(), contents);
   EXPECT_EQ(contents->GetLength(), 0u);

   Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
   options->SetMaxWaitSeconds(5);
   Ref<PropertyCollector::UpdateSet> updates;
   remote->WaitForUpdates(Pelion::Optional<std::string>(), options.Get(), updates);
   EXPECT_EQ(updates.Get(), nullptr);
   EXPECT_EQ(collector->calls.back(), "WaitForUpdatesEx  5");
}

TEST_F(CollectorRemoteTest, ACacheReadsADroppedObjectAgainThroughTheCollector) {
   Ref<PropertyCache> cache;
   CreatePropertyCache(true, remote.Get(), cache);
   for (const char* id : {"vm-1", "vm-2"}) {
      server->Queue(Kind::enter, id, NewChange("name", Op::assign, Text(id).Get()));
      server->Queue(Kind::enter, id, NewChange("config", Op::assign, NewConfig(id).Get()));
   }
   server->objects["vm-2"]["name"] = Text("renamed");
   server->Queue(Kind::modify, "vm-2", NewChange("config.items[\"zz\"]", Op::remove, nullptr));
   Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
   Ref<PropertyCollector::UpdateSet> updates;
   remote->WaitForUpdates(Pelion::Optional<std::string>(), options.Get(), updates);
   cache->Update(updates->GetFilterSet()->Get(0)->GetObjectSet());

   EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-2", "name").Get(), Text("renamed").Get()));
   EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-2", "config").Get(), NewConfig("vm-2").Get()));
   EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-1", "name").Get(), Text("vm-1").Get()));
   EXPECT_EQ(server->retrievals,
             (std::vector<std::vector<std::string>>{{"vm-2:config", "vm-2:name"}}));
}

} // namespace
} // namespace Ostra::CacheTesting
