// The remote-collector calls on a property collector: retrievals read every page, waits pass
// their version and options, and a cache reads a dropped object again through them.
#include "ostra/propertyCache/CollectorRemote.h"
#include "ostra/propertyCache/test/CacheTestSupport.h"
#include "ostra/propertyCache/test/FakeServer.h"

#include "ostra/Equality.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ostra::CacheTesting {
namespace {

using Core::PropertyCollector;

// Runs the remote-collector calls against a property collector that answers from a fake server, so
// a call goes from `remote` through `collector` to `server`. The base SetUp comes first because
// the collector asks for registered types while it is constructed. The collector's `calls` show
// how a request was split up, and the server's `retrievals` show which properties were asked for.
class CollectorRemoteTest : public CacheTest {
protected:
   void SetUp() override {
      CacheTest::SetUp();
      collector = new FakeCollector(server.Get());
      for (const char* id : {"vm-1", "vm-2", "vm-3"}) {
         // Each configuration is named after its object, so content delivered for the wrong id
         // would not compare equal.
         server->objects[id] = {{"name", Text(id)}, {"config", NewConfig(id)}};
      }
      CreateCollectorRemote(collector.Get(), remote);
   }

   // Declared before `collector`, which keeps only a raw pointer to it, so that the server is
   // destroyed after it.
   Ref<FakeServer> server{new FakeServer()};
   Ref<FakeCollector> collector;
   Ref<RemoteCollector> remote;
};

TEST_F(CollectorRemoteTest, RetrievalsFollowTheTokensAndWaitsPassTheirArguments) {
   Ref<PropertyCollector::FilterSpec> spec(new PropertyCollector::FilterSpec());
   Ref<PropertyCollector::PropertySpec> props(new PropertyCollector::PropertySpec());
   props->GetPathSet()->GetElements().emplace_back("name");
   spec->GetPropSet()->Append(props.Get());
   // The server has no "vm-9" and skips it, so four objects asked for give three contents.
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
   // At one object a page, the first answer carries token 0, the second token 1 and the third
   // none, which ends the reading.
   EXPECT_EQ(collector->calls,
             (std::vector<std::string>{"RetrievePropertiesEx", "ContinueRetrievePropertiesEx 0",
                                       "ContinueRetrievePropertiesEx 1"}));

   // Nothing matched: an empty answer.
   server->objects.clear();
   // The collector now answers with a null result; `contents` must still become an empty array and
   // not keep the three objects of the call before.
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
   // The server's state now differs from the queued "vm-2", so reading "renamed" later proves that
   // the value came from a retrieval and not from the update.
   server->objects["vm-2"]["name"] = Text("renamed");
   // Joins the pending enter of vm-2 as its third change. No item has the key "zz", so the change
   // cannot be applied and the cache drops the object.
   server->Queue(Kind::modify, "vm-2", NewChange("config.items[\"zz\"]", Op::remove, nullptr));
   Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
   Ref<PropertyCollector::UpdateSet> updates;
   remote->WaitForUpdates(Pelion::Optional<std::string>(), options.Get(), updates);
   cache->Update(updates->GetFilterSet()->Get(0)->GetObjectSet());

   EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-2", "name").Get(), Text("renamed").Get()));
   EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-2", "config").Get(), NewConfig("vm-2").Get()));
   EXPECT_TRUE(AreEqual(Get(cache.Get(), "vm-1", "name").Get(), Text("vm-1").Get()));
   // One retrieval asks for both properties of vm-2, including the name whose own change was fine;
   // vm-1 of the same batch is not read again.
   EXPECT_EQ(server->retrievals,
             (std::vector<std::vector<std::string>>{{"vm-2:config", "vm-2:name"}}));
}

} // namespace
} // namespace Ostra::CacheTesting
