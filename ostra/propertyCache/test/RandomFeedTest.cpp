// A cache fed by a fake remote server's waits over a random run of adds, removes, whole and
// partial changes, and now and then a change it cannot apply, must hold the server's state
// after every batch.
#include "ostra/propertyCache/test/CacheTestSupport.h"
#include "ostra/propertyCache/test/FakeServer.h"
#include "ostra/propertyCache/test/RandomWorld.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace Ostra::CacheTesting {
namespace {

class RandomFeedTest : public CacheTest {};

TEST_F(RandomFeedTest, TheCacheMirrorsTheServerAfterEveryBatch) {
   // Logging every change at trivia would make the run slow.
   GetPropertyCacheLogger()->level = Pelion::Service::kLogQuiet;
   const uint32_t first = std::random_device()();
   int reads = 0;
   for (uint32_t seed = first; seed < first + 20; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      Ref<FakeServer> server(new FakeServer());
      World world(seed, server.Get());
      Ref<PropertyCache> cache;
      CreatePropertyCache(true, server.Get(), cache);
      Pelion::Optional<std::string> version;
      for (int batch = 0; batch < 40; ++batch) {
         const int bad = world.Mutate();
         const size_t readsBefore = server->retrievals.size();
         Ref<Core::PropertyCollector::UpdateSet> updates;
         server->WaitForUpdates(version, nullptr, updates);
         if (updates.Get() == nullptr) {
            continue;
         }
         version = updates->GetVersion();
         Updates* objectSet = updates->GetFilterSet()->Get(0)->GetObjectSet();
         cache->Update(objectSet);
         EXPECT_LE(server->retrievals.size() - readsBefore, static_cast<size_t>(bad));
         reads += static_cast<int>(server->retrievals.size() - readsBefore);
         ExpectMirror(cache.Get(), *server, world.Objects());
         if (HasFailure()) {
            return;
         }
      }
   }
   // The run did reach the re-reads.
   EXPECT_GT(reads, 0);
}

} // namespace
} // namespace Ostra::CacheTesting
