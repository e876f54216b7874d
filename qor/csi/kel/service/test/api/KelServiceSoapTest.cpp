// The real service object behind the agent's SOAP layer on a loopback port, called with curl:
// what a management server sees of the service object's faults and answers.
#include "ostra/property/PropertyJournal.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorOstra.h"
#include "qor/common/QorTask.h"
#include "qor/csi/kel/service/HostAgentConnected.h"
#include "qor/csi/kel/service/KelOstra.h"
#include "qor/csi/kel/service/KelPorts.h"
#include "qor/csi/kel/service/test/api/CsiCurl.h"
#include "qor/csi/kel/service/test/api/LayerRuntime.h"
#include "qor/csi/kel/service/test/api/ServiceWorld.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

namespace KelServiceTest {
namespace {

using Reply = KelApiTest::CsiReply;

class SoapService {
public:
   explicit SoapService(KelTest::ScratchDirectory& dir) : dir(dir) {}

   // The start sequence's parts that the calls need, with the fakes in place.
   void Start(FakeClusterManager* cluster, FakeHostAgentAccess* access) {
      EXPECT_TRUE(Kel_InitPorts());
      Csi::SetHostAgentConnectedQuery([] { return true; });
      EXPECT_TRUE(KelOstra_Init());
      Csi::Notifications::Init();
      Csi::Cluster::ClusterManagerHolder() = cluster;
      Csi::SetHostAgentAccess(access);
      EXPECT_TRUE(Csi::CreateKelService());
      KelApiTest::StartOperationScheduler();
      EXPECT_TRUE(Csi::StartKelService());
      EXPECT_TRUE(KelOstra_Start());
   }

   // POSTs one csi request to "kelService", keeping the session's cookie.
   Reply Post(const std::string& element, const std::string& arguments) {
      return KelApiTest::PostCsi(dir, port, element, arguments);
   }

   Reply Login(int32_t kovdPort) {
      return Post("KelServiceLogin", "<username>root</username><password>pw</password><kovdPort>" +
                                         std::to_string(kovdPort) + "</kovdPort>");
   }

   const int32_t port = KelTest::FreeLoopbackPort();

private:
   KelTest::ScratchDirectory& dir;
};

// Runs `body` in a child whose application serves the agent's SOAP port.
void RunService(const std::function<void(SoapService&, FakeClusterManager&)>& body) {
   KelTest::ScratchDirectory dir;
   SoapService soap(dir);
   const std::string config = ServiceConfig(
       dir, "<soapAdapterPort>" + std::to_string(soap.port) + "</soapAdapterPort><mobPort>" +
                std::to_string(KelTest::FreeLoopbackPort()) + "</mobPort>");
   KelTest::ChildResult child = KelTest::RunInChild([&] {
      QorTest::StartApp(config);
      try {
         Ref<FakeClusterManager> cluster(new FakeClusterManager());
         FakeHostAgentAccess access;
         soap.Start(cluster.Get(), &access);
         body(soap, *cluster);
         QorOstra::StopSoapAdapters();
         Csi::SetHostAgentAccess(nullptr);
      } catch (const std::exception& e) {
         ADD_FAILURE() << "the test body threw " << e.what();
      }
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
   });
   EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status << "\n" << child.output;
}

// Counts the journal's notices of changes to the service object's properties.
class ChangeCounter : public Ostra::ChangeListener, public Pelion::ObjectImpl {
public:
   void NotifyChange(Ostra::MoRef*, bool) override { ++notices; }
   std::atomic<int> notices{0};
};

bool Has(const Reply& reply, const std::string& text) {
   return reply.body.find(text) != std::string::npos;
}

TEST(KelServiceSoap, AnswersTheClusterSummaryAfterALoginOnTheHostAgentsPort) {
   RunService([](SoapService& soap, FakeClusterManager&) {
      Reply refused = soap.Login(444);
      EXPECT_EQ(refused.status, 500);
      EXPECT_TRUE(Has(refused, "InvalidLogin")) << refused.body;
      Reply stillOut = soap.Post("RetrieveClusterInfo", "");
      EXPECT_TRUE(Has(stillOut, "NotAuthenticated")) << stillOut.body;

      Reply login = soap.Login(443);
      EXPECT_EQ(login.status, 200) << login.body;
      Reply info = soap.Post("RetrieveClusterInfo", "");
      EXPECT_EQ(info.status, 200) << info.body;
      EXPECT_TRUE(Has(info, "<clusterState>Uninitialized</clusterState>")) << info.body;
      EXPECT_TRUE(Has(info, "<hostListVersion>7</hostListVersion>")) << info.body;
      EXPECT_TRUE(Has(info, "<faultDomainId>domain-a</faultDomainId>")) << info.body;
      EXPECT_FALSE(Has(info, "masterId")) << info.body;
   });
}

TEST(KelServiceSoap, EveryRefusalBehindACallReachesTheCallerAsAFault) {
   RunService([](SoapService& soap, FakeClusterManager& cluster) {
      EXPECT_EQ(soap.Login(443).status, 200);

      // Declared by no method: the runtime names it in its "Invalid fault".
      Reply metadata = soap.Post("SetVmMetadata", "<vmMetadata><faultDomainId>domain-a"
                                                  "</faultDomainId><version>3</version>"
                                                  "</vmMetadata>");
      EXPECT_EQ(metadata.status, 500);
      EXPECT_TRUE(Has(metadata, "SystemError")) << metadata.body;
      EXPECT_TRUE(Has(metadata, "Invalid fault")) << metadata.body;
      EXPECT_TRUE(Has(metadata, "tovan.fault.InvalidState")) << metadata.body;

      cluster.kvStoreAccepted = false;
      Reply store = soap.Post("SetKvStore", "<kvStore><faultDomainId>domain-a</faultDomainId>"
                                            "<version>2</version></kvStore>"
                                            "<isUpdate>true</isUpdate>");
      EXPECT_EQ(store.status, 200) << "applied without every slave's acknowledgement";

      cluster.serializeFails = true;
      Reply list = soap.Post("SetHostList", "<hostList><faultDomainId>domain-a</faultDomainId>"
                                            "<version>4</version></hostList>");
      EXPECT_EQ(list.status, 500);
      EXPECT_TRUE(Has(list, "SystemError")) << list.body;
      EXPECT_TRUE(Has(list, "cannot serialise the host list")) << list.body;

      Reply dump = soap.Post("DumpDebugInfo", "<filename>../x</filename>");
      EXPECT_EQ(dump.status, 500);
      EXPECT_TRUE(Has(dump, "SystemError")) << dump.body;
      Reply mark = soap.Post("MarkFT", "<vmCfgPath>/vm/a.cfg</vmCfgPath>");
      EXPECT_EQ(mark.status, 500);
      EXPECT_TRUE(Has(mark, "The inventory is not running")) << mark.body;
   });
}

TEST(KelServiceSoap, AFaultDomainMoveWithoutEventsPublishesNothing) {
   RunService([](SoapService& soap, FakeClusterManager&) {
      EXPECT_EQ(soap.Login(443).status, 200);
      Ref<KelServiceImpl> service = Csi::GetKelServiceImpl();
      Ref<ChangeCounter> counter(new ChangeCounter());
      const Ostra::PropertyPathSet interest{"event"};
      service->AddListener(counter.Get(), &interest);
      KelTest::DefaultLogCapture log;
      Reply moved = soap.Post("SetHostList", "<hostList><faultDomainId>domain-b</faultDomainId>"
                                             "<version>4</version></hostList>");
      EXPECT_EQ(moved.status, 200) << moved.body;
      EXPECT_EQ(log.Count("[KelService::SetHostList] Changing fault domain id (domain-a -> "
                          "domain-b)"),
                1)
          << log.Text();
      EXPECT_EQ(counter->notices.load(), 0);

      // With an event kept, the next move empties and publishes the events.
      Ref<Tovan::Event::Event> event(new Tovan::Event::Event());
      event->SetKey(1);
      event->SetChangeTag(":1:1");
      using List = Csi::Notifications::Notification<Tovan::Event::Event>;
      List::Notify(Ref<List>(new List(event)));
      EXPECT_EQ(counter->notices.load(), 1);
      EXPECT_EQ(soap.Post("SetHostList", "<hostList><faultDomainId>domain-c</faultDomainId>"
                                         "<version>5</version></hostList>")
                    .status,
                200);
      EXPECT_EQ(counter->notices.load(), 2);
      EXPECT_EQ(log.Count("[KelService::SetHostList] Removing 1 events"), 1) << log.Text();
      service->RemoveListener(counter.Get());
   });
}

} // namespace
} // namespace KelServiceTest
