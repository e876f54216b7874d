// The process-wide collector served by the SOAP adapter on loopback and called through the
// generated collector and filter stubs: sessions, filters, waits answered later, time-outs,
// paged retrievals, anonymous retrievals and faults.
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/property/FilterImpl.h"
#include "ostra/property/PropertyCollectorFactory.h"
#include "ostra/property/StandardCollectorGraph.h"
#include "ostra/property/test/CollectorTestSupport.h"
#include "ostra/property/test/InvokingAdapterServer.h"
#include "ostra/soapClient/test/SoapLoopback.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "testsupport/LoopbackPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace {

using namespace CollectorTest;
using Ostra::PropertyCollectorInt::FilterImpl;

// A stream test, not a socket test: the keep-alive records it would put back are read by
// connections the server may still be accepting.
class CollectorSoapTest : public Pelion::System::Testing::StreamTest {
protected:
   void SetUp() override {
      StreamTest::SetUp();
      Ostra::SetAdapterServer(server.Get());
      Ref<Ostra::PropertyCollectorInt::CollectorFactory> factory;
      Ostra::PropertyCollectorInt::CreatePropertyCollectorFactory(Graph(), factory);
      Ostra::PropertyCollectorInt::SetCollectorFactory(factory.Get());
      Ostra::PropertyCollectorInt::CreatePropertyCollectorSingleton("ha-property-collector",
                                                                    server.Get(), singleton);
      server->RegisterObject(singleton.Get());
      for (int i = 0; i < 3; ++i) {
         vms.emplace_back(new PropertyTest::TestVm("vm-" + std::to_string(i)));
         server->RegisterObject(vms.back().Get());
      }
      Ostra::SoapStubAdapterDurations durations;
      durations.blockingTimeoutUs = 20000000;
      durations.pingIntervalUs = 10000;
      durations.pingTimeoutUs = 5000000;
      loopback = std::make_unique<SoapClientTest::SoapLoopback>(
          server.Get(), Ostra::GetVersion("collectortest.version.v1"), KelTest::FreeLoopbackPort(),
          sessions.Get(), durations);
      collector = Stub<PC::PropertyCollector>(singleton->GetMoRef());
   }
   void TearDown() override {
      loopback->Close();
      nowUs = 3600000000;
      Ref<Pelion::Session> none;
      sessions->FindSession("", none);
      // The collector object holds this server: let go of what it registered.
      server->UnregisterObject(singleton.Get());
      Ostra::PropertyCollectorInt::SetCollectorFactory(nullptr);
      Ostra::SetAdapterServer(nullptr);
      StreamTest::TearDown();
   }

   virtual CollectorGraph* Graph() { return graph.Get(); }

   template <typename T> Ref<T> Stub(Ostra::MoRef* reference) {
      Ref<Ostra::ManagedObject> stub;
      Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<T>())
          ->CreateStub(reference, loopback->stubAdapter.Get(), nullptr, stub);
      return Ref<T>(Ostra::CheckedCast<T>(stub.Get()));
   }
   Ref<PC::PropertyCollector::UpdateSet> WaitEx(const char* version, int maxWait,
                                                int maxUpdates = -1) {
      Ref<PC::PropertyCollector::WaitOptions> options(new PC::PropertyCollector::WaitOptions());
      options->SetMaxWaitSeconds(maxWait);
      if (maxUpdates > 0) {
         options->SetMaxObjectUpdates(maxUpdates);
      }
      Ref<PC::PropertyCollector::UpdateSet> updates;
      collector->WaitForUpdatesEx(version != nullptr ? Pelion::Optional<std::string>(version)
                                                     : Pelion::Optional<std::string>(),
                                  options.Get(), updates);
      return updates;
   }
   Ostra::MoRef* Vm(size_t i) { return vms[i]->GetMoRef(); }

   Ref<InvokingAdapterServer> server{new InvokingAdapterServer()};
   Ref<ScriptedGraph> graph{new ScriptedGraph()};
   Ref<Ostra::PropertyCollectorInt::PropertyCollectorSingleton> singleton;
   std::vector<Ref<PropertyTest::TestVm>> vms;
   // Moved past the sessions' time-out at the end, so they end and tear their collectors down.
   std::atomic<uint64_t> nowUs{1};
   Ref<Pelion::SessionPoolImpl> sessions{
       new Pelion::SessionPoolImpl(60, 10, [this] { return nowUs.load(); })};
   std::unique_ptr<SoapClientTest::SoapLoopback> loopback;
   Ref<PC::PropertyCollector> collector;
};

TEST_F(CollectorSoapTest, FiltersWaitsAndRetrievalsOverSoap) {
   // Retrievals need no login.
   Ref<Ostra::DataArray<PC::PropertyCollector::ObjectContent>> contents;
   collector->RetrieveContents(SpecSetOf({Vm(0), Vm(1), Vm(2)}).Get(), contents);
   ASSERT_TRUE(contents);
   EXPECT_EQ(contents->GetLength(), 3u);
   Ref<PC::PropertyCollector::RetrieveOptions> one(new PC::PropertyCollector::RetrieveOptions());
   one->SetMaxObjects(2);
   Ref<PC::PropertyCollector::RetrieveResult> page;
   collector->RetrievePropertiesEx(SpecSetOf({Vm(0), Vm(1), Vm(2)}).Get(), one.Get(), page);
   ASSERT_TRUE(page);
   EXPECT_EQ(*page->GetToken(), "0");
   collector->ContinueRetrievePropertiesEx("0", page);
   EXPECT_EQ(page->GetObjects()->GetLength(), 1u);
   EXPECT_FALSE(page->GetToken().IsSet());

   Ref<Ostra::MoRef> filterRef;
   collector->CreateFilter(SpecOf({Vm(0), Vm(1)}).Get(), false, filterRef);
   ASSERT_TRUE(filterRef);
   Ref<PC::PropertyCollector::UpdateSet> first = WaitEx(nullptr, 5);
   ASSERT_TRUE(first);
   EXPECT_EQ(first->GetVersion(), "1");
   ASSERT_EQ(first->GetFilterSet()->GetLength(), 1u);
   EXPECT_EQ(first->GetFilterSet()->Get(0)->GetObjectSet()->GetLength(), 2u);

   // A wait with nothing to report ends with no result when its time is up.
   EXPECT_FALSE(WaitEx("1", 1));

   // A wait answered from the update run after a change on the server side.
   Ref<PC::PropertyCollector::UpdateSet> second;
   std::thread waiter([&] {
      // Calls go out from threads of the test's one pool.
      pool->EnlistThread();
      collector->WaitForUpdates(Pelion::Optional<std::string>("1"), second);
      pool->DelistThread();
   });
   Ref<Ostra::ManagedObject> filter;
   server->FindObject(filterRef.Get(), filter);
   // The change may come before or after the wait reaches the collector; either way the
   // wait answers it.
   dynamic_cast<FilterImpl*>(filter.Get())->NotifyChange(Vm(1), false);
   waiter.join();
   ASSERT_TRUE(second);
   EXPECT_EQ(second->GetVersion(), "2");
   EXPECT_EQ(second->GetFilterSet()->Get(0)->GetObjectSet()->Get(0)->GetObj()->GetId(), "vm-1");

   // Faults travel in their declared form.
   EXPECT_THROW(WaitEx("abc", 0), Ostra::Core::InvalidCollectorVersion::Exception);
   EXPECT_THROW(collector->ContinueRetrievePropertiesEx("0", page),
                Ostra::Fault::InvalidArgument::Exception);

   // The filter's own stub reads its properties and destroys it.
   Ref<PC::PropertyCollector::Filter> filterStub =
       Stub<PC::PropertyCollector::Filter>(filterRef.Get());
   bool partial = true;
   filterStub->IsPartialUpdates(partial);
   EXPECT_FALSE(partial);
   filterStub->Destroy();
   Ref<Ostra::DataArray<Ostra::MoRef>> listed;
   collector->GetFilter(listed);
   EXPECT_TRUE(!listed || listed->GetLength() == 0u);
   // The filter is no longer registered.
   EXPECT_THROW(filterStub->Destroy(), Ostra::MethodFault::Exception);
}

// The same over the runtime's own traversal, retrieval and update checks: a client that
// applies every wait's updates to its copy keeps it equal to a full retrieval.
class StandardGraphSoapTest : public CollectorSoapTest {
protected:
   CollectorGraph* Graph() override {
      Ostra::PropertyCollectorInt::CreateStandardCollectorGraph(standard);
      return standard.Get();
   }

   // Object id to name, from a full retrieval.
   std::map<std::string, std::string> Retrieved() {
      std::map<std::string, std::string> names;
      Ref<PC::PropertyCollector::RetrieveResult> page;
      Ref<PC::PropertyCollector::RetrieveOptions> options(
          new PC::PropertyCollector::RetrieveOptions());
      collector->RetrievePropertiesEx(SpecSetOf({Vm(0), Vm(1), Vm(2)}).Get(), options.Get(), page);
      for (uint32_t i = 0; page && i < page->GetObjects()->GetLength(); ++i) {
         auto* content = page->GetObjects()->Get(i);
         for (uint32_t p = 0; p < content->GetPropSet()->GetLength(); ++p) {
            auto* value = content->GetPropSet()->Get(p)->GetVal();
            names[content->GetObj()->GetId()] =
                Ostra::CheckedCast<Ostra::Primitive<std::string>>(value)->GetValue();
         }
      }
      return names;
   }
   static void Apply(PC::PropertyCollector::UpdateSet* updates,
                     std::map<std::string, std::string>& copy) {
      for (uint32_t f = 0; f < updates->GetFilterSet()->GetLength(); ++f) {
         auto* objects = updates->GetFilterSet()->Get(f)->GetObjectSet();
         for (uint32_t o = 0; o < objects->GetLength(); ++o) {
            auto* update = objects->Get(o);
            const std::string& id = update->GetObj()->GetId();
            if (update->GetKind() == PC::PropertyCollector::ObjectUpdate::Kind::leave) {
               copy.erase(id);
               continue;
            }
            for (uint32_t c = 0; c < update->GetChangeSet()->GetLength(); ++c) {
               auto* change = update->GetChangeSet()->Get(c);
               ASSERT_EQ(change->GetName().GetText(), "name");
               copy[id] =
                   Ostra::CheckedCast<Ostra::Primitive<std::string>>(change->GetVal())->GetValue();
            }
         }
      }
   }

   Ref<CollectorGraph> standard;
};

TEST_F(StandardGraphSoapTest, AClientCopyFollowsRandomRenames) {
   for (size_t i = 0; i < vms.size(); ++i) {
      vms[i]->SetName("start-" + std::to_string(i));
   }
   Ref<Ostra::MoRef> filter;
   collector->CreateFilter(SpecOf({Vm(0), Vm(1), Vm(2)}).Get(), false, filter);
   const uint32_t seed = std::random_device()();
   SCOPED_TRACE("seed " + std::to_string(seed));
   std::mt19937 random(seed);
   std::map<std::string, std::string> copy;
   std::string version;
   for (int batch = 0; batch < 25 && !HasFailure(); ++batch) {
      int renames = static_cast<int>(random() % 4);
      for (int r = 0; r < renames; ++r) {
         vms[random() % vms.size()]->SetName("name-" + std::to_string(random() % 1000));
      }
      // Small budgets cut an answer into pages, which the version continues.
      for (int page = 0; page < 10; ++page) {
         Ref<PC::PropertyCollector::UpdateSet> updates =
             WaitEx(version.empty() ? nullptr : version.c_str(), 0, static_cast<int>(random() % 3));
         if (!updates) {
            break;
         }
         Apply(updates.Get(), copy);
         version = updates->GetVersion();
         if (!updates->GetTruncated().GetValue()) {
            break;
         }
      }
      EXPECT_EQ(copy, Retrieved()) << "batch " << batch;
   }
}

} // namespace
