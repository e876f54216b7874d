// A cache fed over loopback SOAP: the generated collector stub through the SOAP stub adapter
// to a collector served by the runtime's SOAP adapter; waits carry their version, and an
// update the cache cannot apply is read again through paged retrievals.
#include "ostra/propertyCache/CollectorRemote.h"
#include "ostra/propertyCache/test/CacheTestSupport.h"
#include "ostra/propertyCache/test/FakeServer.h"
#include "ostra/propertyCache/test/RandomWorld.h"

#include "ostra/Activation.h"
#include "ostra/ActivationResponse.h"
#include "ostra/AdapterServer.h"
#include "ostra/Equality.h"
#include "ostra/Version.h"
#include "ostra/soapClient/test/SoapLoopback.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "testsupport/LoopbackPort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Ostra::CacheTesting {
namespace {

using PropertyCollector = Core::PropertyCollector;

// Serves the one collector, each call on the dispatching thread.
class CollectorServer : public AdapterServer, public Pelion::ObjectImpl {
public:
   explicit CollectorServer(FakeCollector* collector) : collector(collector) {}

   void DispatchPlainTaskCall(Activation* activation) override { Dispatch(activation); }
   void Dispatch(Activation* activation) override {
      Ref<Any> result;
      activation->GetMethod()->Invoke(collector.Get(), activation->GetArguments(), result);
      activation->GetResponse()->SetResult(result.Get());
   }
   bool Validate(Activation*) override { return true; }
   void ProcessResult(Activation*, Any* value, Ref<Any>& out) override { out = value; }
   void AddValidator(ActivationValidator*) override {}
   void AddResultProcessor(ResultProcessor*) override {}
   void FindObject(MoRef*, Ref<ManagedObject>& out) override { out = collector.Get(); }
   void RegisterObject(ManagedObject*) override {}
   void UnregisterObject(ManagedObject*) override {}

private:
   const Ref<FakeCollector> collector;
};

class SoapFeedTest : public Pelion::System::Testing::SocketTest {
protected:
   void SetUp() override {
      SocketTest::SetUp();
      InitTypes();
      collector = new FakeCollector(server.Get());
      adapterServer = new CollectorServer(collector.Get());
      SoapStubAdapterDurations durations;
      durations.blockingTimeoutUs = 10000000;
      durations.pingIntervalUs = 10000;
      durations.pingTimeoutUs = 5000000;
      loopback = std::make_unique<SoapClientTest::SoapLoopback>(
          adapterServer.Get(), GetVersion("cachetest.version.v1"), KelTest::FreeLoopbackPort(),
          sessions.Get(), durations);
      CreateCollectorRemote(loopback->stubAdapter.Get(), collector->GetMoRef(), remote);
   }
   void TearDown() override {
      loopback->Close();
      SocketTest::TearDown();
   }

   // One wait through SOAP, applied to the cache; false when it brought nothing.
   bool Feed(PropertyCache* cache) {
      Ref<PropertyCollector::WaitOptions> options(new PropertyCollector::WaitOptions());
      options->SetMaxWaitSeconds(1);
      Ref<PropertyCollector::UpdateSet> updates;
      remote->WaitForUpdates(version, options.Get(), updates);
      if (updates.Get() == nullptr) {
         return false;
      }
      version = updates->GetVersion();
      EXPECT_EQ(updates->GetFilterSet()->GetLength(), 1u);
      cache->Update(updates->GetFilterSet()->Get(0)->GetObjectSet());
      return true;
   }

   Ref<FakeServer> server{new FakeServer()};
   Ref<FakeCollector> collector;
   Ref<CollectorServer> adapterServer;
   Ref<Pelion::SessionPoolImpl> sessions{
       new Pelion::SessionPoolImpl(60, 10, [] { return uint64_t{1}; })};
   std::unique_ptr<SoapClientTest::SoapLoopback> loopback;
   Ref<RemoteCollector> remote;
   Pelion::Optional<std::string> version;
};

TEST_F(SoapFeedTest, TheCacheFollowsTheServerAndReadsAnUnappliableObjectAgain) {
   Ref<PropertyCache> cache;
   CreatePropertyCache(true, remote.Get(), cache);
   for (const char* id : {"vm-1", "vm-2", "vm-3"}) {
      Ref<Cachetest::Config> config = NewConfig(id);
      server->objects[id] = {{"name", Text(id)}, {"config", config}};
      server->Queue(Kind::enter, id, NewChange("name", Op::assign, Text(id).Get()));
      Ref<Any> copy(config->Clone());
      server->Queue(Kind::enter, id, NewChange("config", Op::assign, copy.Get()));
   }
   ASSERT_TRUE(Feed(cache.Get()));
   ExpectMirror(cache.Get(), *server, 3);

   // Partial changes by path, and a whole value that the cache turns into paths.
   auto* config = static_cast<Cachetest::Config*>(server->objects["vm-1"]["config"].Get());
   config->GetItems()->Append(NewItem("c\"q", 3).Get());
   server->Queue(Kind::modify, "vm-1",
                 NewChange("config.items[\"c\\\"q\"]", Op::add, NewItem("c\"q", 3).Get()));
   config->GetHardware()->GetDevices()->Get(0)->SetLabel("cdrom");
   server->Queue(Kind::modify, "vm-1",
                 NewChange("config.hardware.devices[4000].label", Op::assign, Text("cdrom").Get()));
   Ref<Cachetest::Config> next = NewConfig("vm-2");
   next->SetMemory(2048);
   server->objects["vm-2"]["config"] = next;
   Ref<Any> copy(next->Clone());
   server->Queue(Kind::modify, "vm-2", NewChange("config", Op::assign, copy.Get()));
   server->objects.erase("vm-3");
   server->Queue(Kind::leave, "vm-3", nullptr);
   ASSERT_TRUE(Feed(cache.Get()));
   ExpectMirror(cache.Get(), *server, 3);
   Ref<Any> gone;
   cache->GetProperty("vm-3", "name", gone);
   EXPECT_EQ(gone.Get(), nullptr);

   // A change the cache cannot apply: vm-2 is read again through a retrieval.
   server->objects["vm-2"]["name"] = Text("renamed");
   server->Queue(Kind::modify, "vm-2", NewChange("config.items[\"zz\"]", Op::remove, nullptr));
   ASSERT_TRUE(Feed(cache.Get()));
   ExpectMirror(cache.Get(), *server, 3);
   EXPECT_EQ(server->retrievals,
             (std::vector<std::vector<std::string>>{{"vm-2:config", "vm-2:name"}}));
   EXPECT_EQ(collector->calls,
             (std::vector<std::string>{"WaitForUpdatesEx  1", "WaitForUpdatesEx 1 1",
                                       "WaitForUpdatesEx 2 1", "RetrievePropertiesEx"}));
}

TEST_F(SoapFeedTest, ARandomRunKeepsTheCacheEqualToTheServer) {
   Pelion::Service::Logger* logger = GetPropertyCacheLogger();
   const int32_t level = logger->level.exchange(Pelion::Service::kLogQuiet);
   const uint32_t seed = std::random_device()();
   SCOPED_TRACE("seed " + std::to_string(seed));
   World world(seed, server.Get());
   Ref<PropertyCache> cache;
   CreatePropertyCache(true, remote.Get(), cache);
   for (int batch = 0; batch < 60 && !HasFailure(); ++batch) {
      world.Mutate();
      Feed(cache.Get());
      ExpectMirror(cache.Get(), *server, world.Objects());
   }
   logger->level = level;
}

} // namespace
} // namespace Ostra::CacheTesting
