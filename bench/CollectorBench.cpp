// 10,000 objects of 20 properties behind the property collector, 1% of them changing a
// second: the latency from a property change to a client cache fed by waits over loopback
// SOAP, and the process CPU per object update, against a client that re-reads the changed
// objects into its cache over the same changes and the same time.
#include "gen/collectorbench/Collectorbench.h"
#include "bench/NetBenchSupport.h"
#include "ostra/Activation.h"
#include "ostra/AdapterServer.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/nalva/DynamicProperty.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/property/ManagedObjectImpl.h"
#include "ostra/property/PropertyCollectorFactory.h"
#include "ostra/property/StandardCollectorGraph.h"
#include "ostra/property/test/InvokingAdapterServer.h"
#include "ostra/propertyCache/PropertyCache.h"
#include "ostra/soapClient/test/SoapLoopback.h"
#include "pelion/core/Clock.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/main/test/TestPoolThread.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pelion::Ref;
using PC = Ostra::Core::PropertyCollector;

constexpr int kObjects = 10000;
constexpr int kProperties = 20;

class BenchItem : public Collectorbench::Item, public Ostra::ManagedObjectImpl {
public:
   explicit BenchItem(const std::string& id) : Ostra::ManagedObjectImpl(id) {
      for (auto& value : values) {
         value = "initial";
      }
   }
   void Set(int property, const std::string& value) {
      LockWrite();
      values[property] = value;
      RecordAssign(Ostra::PropertyPathTemplate("p" + std::to_string(property)));
      Unlock();
   }
   void GetP0(Pelion::Optional<std::string>& out) override { Read(0, out); }
   void GetP1(Pelion::Optional<std::string>& out) override { Read(1, out); }
   void GetP2(Pelion::Optional<std::string>& out) override { Read(2, out); }
   void GetP3(Pelion::Optional<std::string>& out) override { Read(3, out); }
   void GetP4(Pelion::Optional<std::string>& out) override { Read(4, out); }
   void GetP5(Pelion::Optional<std::string>& out) override { Read(5, out); }
   void GetP6(Pelion::Optional<std::string>& out) override { Read(6, out); }
   void GetP7(Pelion::Optional<std::string>& out) override { Read(7, out); }
   void GetP8(Pelion::Optional<std::string>& out) override { Read(8, out); }
   void GetP9(Pelion::Optional<std::string>& out) override { Read(9, out); }
   void GetP10(Pelion::Optional<std::string>& out) override { Read(10, out); }
   void GetP11(Pelion::Optional<std::string>& out) override { Read(11, out); }
   void GetP12(Pelion::Optional<std::string>& out) override { Read(12, out); }
   void GetP13(Pelion::Optional<std::string>& out) override { Read(13, out); }
   void GetP14(Pelion::Optional<std::string>& out) override { Read(14, out); }
   void GetP15(Pelion::Optional<std::string>& out) override { Read(15, out); }
   void GetP16(Pelion::Optional<std::string>& out) override { Read(16, out); }
   void GetP17(Pelion::Optional<std::string>& out) override { Read(17, out); }
   void GetP18(Pelion::Optional<std::string>& out) override { Read(18, out); }
   void GetP19(Pelion::Optional<std::string>& out) override { Read(19, out); }

private:
   void Read(int property, Pelion::Optional<std::string>& out) {
      bool take = IsNotLockedByCurrentThread();
      if (take) {
         LockRead();
      }
      out = values[property];
      if (take) {
         Unlock();
      }
   }
   std::string values[kProperties];
};

int64_t ProcessCpuUs() {
   rusage usage{};
   getrusage(RUSAGE_SELF, &usage);
   return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
          usage.ru_stime.tv_usec;
}

// The server, its objects and a client session, made once for both benchmarks.
struct World {
   World() {
      NetBench::IgnoreSigpipe();
      Ostra::InitTypes();
      Ostra::SetAdapterServer(server.Get());
      Ref<Ostra::PropertyCollectorInt::CollectorGraph> graph;
      Ostra::PropertyCollectorInt::CreateStandardCollectorGraph(graph);
      Ref<Ostra::PropertyCollectorInt::CollectorFactory> factory;
      Ostra::PropertyCollectorInt::CreatePropertyCollectorFactory(graph.Get(), factory);
      Ostra::PropertyCollectorInt::SetCollectorFactory(factory.Get());
      Ostra::PropertyCollectorInt::CreatePropertyCollectorSingleton("ha-property-collector",
                                                                    server.Get(), singleton);
      server->RegisterObject(singleton.Get());
      for (int i = 0; i < kObjects; ++i) {
         items.emplace_back(new BenchItem("item-" + std::to_string(i)));
         server->RegisterObject(items.back().Get());
      }
      Ostra::SoapStubAdapterDurations durations;
      durations.blockingTimeoutUs = 60000000;
      loopback = std::make_unique<SoapClientTest::SoapLoopback>(
          server.Get(), Ostra::GetVersion("collectorbench.version.v1"),
          NetBench::FreeLoopbackPort(), sessions.Get(), durations);
      Ref<Ostra::ManagedObject> stub;
      Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<PC>())
          ->CreateStub(singleton->GetMoRef(), loopback->stubAdapter.Get(), nullptr, stub);
      collector = Ostra::CheckedCast<PC>(stub.Get());
   }

   // Every property of the given objects.
   Ref<Ostra::DataArray<PC::FilterSpec>> SpecsOf(const std::vector<int>& indexes) {
      Ref<PC::FilterSpec> spec(new PC::FilterSpec());
      Ref<PC::PropertySpec> all(new PC::PropertySpec());
      all->SetTypeProperty(Ostra::TypeName(Ostra::GetType<Collectorbench::Item>()->GetName()));
      all->SetAll(true);
      spec->GetPropSet()->Append(all.Get());
      for (int index : indexes) {
         Ref<PC::ObjectSpec> object(new PC::ObjectSpec());
         object->SetObj(items[static_cast<size_t>(index)]->GetMoRef());
         spec->GetObjectSet()->Append(object.Get());
      }
      Ref<Ostra::DataArray<PC::FilterSpec>> set(new Ostra::DataArray<PC::FilterSpec>());
      set->Append(spec.Get());
      return set;
   }

   Ref<CollectorTest::InvokingAdapterServer> server{new CollectorTest::InvokingAdapterServer()};
   Ref<Ostra::PropertyCollectorInt::PropertyCollectorSingleton> singleton;
   std::vector<Ref<BenchItem>> items;
   Ref<Pelion::SessionPoolImpl> sessions{
       new Pelion::SessionPoolImpl(3600, 10, [] { return uint64_t{1}; })};
   std::unique_ptr<SoapClientTest::SoapLoopback> loopback;
   Ref<PC> collector;
};

World& GetWorld() {
   static World* world = new World();
   return *world;
}

// Applies one wait's answer to the cache; the latency of every change it carries (its value
// is the change's monotonic time) goes to `latencies`.
size_t Feed(World& world, Ostra::PropertyCache* cache, Pelion::Optional<std::string>& version,
            std::vector<double>* latencies) {
   Ref<PC::WaitOptions> options(new PC::WaitOptions());
   options->SetMaxWaitSeconds(1);
   Ref<PC::UpdateSet> updates;
   world.collector->WaitForUpdatesEx(version, options.Get(), updates);
   if (!updates) {
      return 0;
   }
   version = updates->GetVersion();
   size_t count = 0;
   for (uint32_t f = 0; f < updates->GetFilterSet()->GetLength(); ++f) {
      auto* objects = updates->GetFilterSet()->Get(f)->GetObjectSet();
      cache->Update(objects);
      const uint64_t now = Pelion::System::GetMonotonicTime();
      count += objects->GetLength();
      for (uint32_t o = 0; latencies != nullptr && o < objects->GetLength(); ++o) {
         auto* changes = objects->Get(o)->GetChangeSet();
         for (uint32_t c = 0; c < changes->GetLength(); ++c) {
            auto* text = dynamic_cast<Ostra::Primitive<std::string>*>(changes->Get(c)->GetVal());
            if (text != nullptr && text->GetValue().rfind("t", 0) == 0) {
               latencies->push_back(double(now - std::stoull(text->GetValue().substr(1))) / 1000.0);
            }
         }
      }
   }
   return count;
}

double Percentile(std::vector<double> values, double fraction) {
   if (values.empty()) {
      return 0;
   }
   std::sort(values.begin(), values.end());
   return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// Changes 10 random objects every 100 ms (1% of them a second) from a thread of its own, from
// the same seed on both sides, until it goes; each burst's objects go to `onBurst`.
class Changer {
public:
   using OnBurst = std::function<void(const std::vector<int>&)>;

   Changer(World& world, OnBurst onBurst)
       : thread([this, &world, onBurst] { Run(world, onBurst); }) {}
   ~Changer() {
      stop = true;
      thread.join();
   }

private:
   void Run(World& world, const OnBurst& onBurst) {
      Pelion::System::TestSupport::AsPoolThread changerThread;
      std::mt19937 random(7);
      while (!stop.load()) {
         std::vector<int> burst;
         for (int i = 0; i < kObjects / 1000; ++i) {
            burst.push_back(static_cast<int>(random() % kObjects));
            world.items[static_cast<size_t>(burst.back())]->Set(
                static_cast<int>(random() % kProperties),
                "t" + std::to_string(Pelion::System::GetMonotonicTime()));
         }
         onBurst(burst);
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
   }

   std::atomic<bool> stop{false};
   std::thread thread;
};

// The measured stretch: both sides spend it with the changer running.
constexpr auto kMeasured = std::chrono::seconds(8);

void BM_ChangeToCache(benchmark::State& state) {
   Pelion::System::TestSupport::AsPoolThread poolThread;
   World& world = GetWorld();
   // The version outlives the filters: the collector's versions go on from run to run.
   static Pelion::Optional<std::string> version;
   // A filter and cache of its own for every run, so that no filter is left for the other
   // side; the first answers bring every object in, a hundred at a time.
   Ref<Ostra::MoRef> filter;
   std::vector<int> everything(kObjects);
   for (int i = 0; i < kObjects; ++i) {
      everything[static_cast<size_t>(i)] = i;
   }
   world.collector->CreateFilter(world.SpecsOf(everything)->Get(0), false, filter);
   Ref<Ostra::PropertyCache> cache;
   Ostra::CreatePropertyCache(true, cache);
   while (Feed(world, cache.Get(), version, nullptr) != 0) {
   }
   std::vector<double> latencies;
   size_t updates = 0;
   int64_t cpu = 0;
   for (auto _ : state) {
      Changer changer(world, [](const std::vector<int>&) {});
      const int64_t cpuStart = ProcessCpuUs();
      const auto end = std::chrono::steady_clock::now() + kMeasured;
      while (std::chrono::steady_clock::now() < end) {
         updates += Feed(world, cache.Get(), version, &latencies);
      }
      cpu = ProcessCpuUs() - cpuStart;
   }
   while (Feed(world, cache.Get(), version, &latencies) != 0) {
   }
   Ref<Ostra::ManagedObject> stub;
   Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<PC::Filter>())
       ->CreateStub(filter.Get(), world.loopback->stubAdapter.Get(), nullptr, stub);
   Ostra::CheckedCast<PC::Filter>(stub.Get())->Destroy();
   state.counters["p50_ms"] = Percentile(latencies, 0.5);
   state.counters["p99_ms"] = Percentile(latencies, 0.99);
   state.counters["updates"] = double(updates);
   state.counters["cpu_us_per_update"] = updates != 0 ? double(cpu) / double(updates) : 0;
}
BENCHMARK(BM_ChangeToCache)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A client without updates: after each burst of the same changer it reads every property of
// the objects that changed, in one call, and puts them into its cache as whole changes.
size_t ReRead(World& world, Ostra::PropertyCache* cache, const std::vector<int>& indexes) {
   Ref<PC::RetrieveOptions> options(new PC::RetrieveOptions());
   Ref<PC::RetrieveResult> page;
   world.collector->RetrievePropertiesEx(world.SpecsOf(indexes).Get(), options.Get(), page);
   if (!page) {
      return 0;
   }
   Ref<Ostra::DataArray<PC::ObjectUpdate>> objectSet(new Ostra::DataArray<PC::ObjectUpdate>());
   for (uint32_t o = 0; o < page->GetObjects()->GetLength(); ++o) {
      PC::ObjectContent* content = page->GetObjects()->Get(o);
      Ref<PC::ObjectUpdate> update(new PC::ObjectUpdate());
      update->SetKind(PC::ObjectUpdate::Kind::modify);
      update->SetObj(content->GetObj());
      for (uint32_t p = 0; p < content->GetPropSet()->GetLength(); ++p) {
         Ostra::DynamicProperty* property = content->GetPropSet()->Get(p);
         Ref<PC::Change> change(new PC::Change());
         change->SetName(property->GetName());
         change->SetOp(PC::Change::Op::assign);
         change->SetVal(property->GetVal());
         update->GetChangeSet()->Append(change.Get());
      }
      objectSet->Append(update.Get());
   }
   cache->Update(objectSet.Get());
   return objectSet->GetLength();
}

void BM_ReReadChanged(benchmark::State& state) {
   Pelion::System::TestSupport::AsPoolThread poolThread;
   World& world = GetWorld();
   // Its cache holds every object, as the other side's does.
   static Ref<Ostra::PropertyCache> cache;
   if (!cache) {
      Ostra::CreatePropertyCache(true, cache);
      for (int first = 0; first < kObjects; first += 100) {
         std::vector<int> hundred;
         for (int i = first; i < first + 100; ++i) {
            hundred.push_back(i);
         }
         ReRead(world, cache.Get(), hundred);
      }
   }
   size_t objects = 0;
   int64_t cpu = 0;
   for (auto _ : state) {
      std::mutex lock;
      std::condition_variable bursts;
      std::vector<int> changed;
      Changer changer(world, [&](const std::vector<int>& burst) {
         std::lock_guard<std::mutex> hold(lock);
         changed.insert(changed.end(), burst.begin(), burst.end());
         bursts.notify_one();
      });
      const int64_t cpuStart = ProcessCpuUs();
      const auto end = std::chrono::steady_clock::now() + kMeasured;
      while (std::chrono::steady_clock::now() < end) {
         std::vector<int> taken;
         {
            std::unique_lock<std::mutex> hold(lock);
            bursts.wait_until(hold, end, [&] { return !changed.empty(); });
            taken.swap(changed);
         }
         // An object changed twice is read once, as the other side reports it once.
         std::sort(taken.begin(), taken.end());
         taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
         if (!taken.empty()) {
            objects += ReRead(world, cache.Get(), taken);
         }
      }
      cpu = ProcessCpuUs() - cpuStart;
   }
   state.counters["updates"] = double(objects);
   state.counters["cpu_us_per_update"] = objects != 0 ? double(cpu) / double(objects) : 0;
}
BENCHMARK(BM_ReReadChanged)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
