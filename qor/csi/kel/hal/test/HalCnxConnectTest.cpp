// The connection against the stand-in host agent: the walk, the login through or around the
// proxy, the local tickets, version discovery and the login check.
#include "gen/tovan/ProxyService/EndpointSpec.h"
#include "gen/tovan/fault/InvalidLogin.h"
#include "ostra/nalva/fault/SecurityError.h"
#include "pelion/ssl/SSLVerifyException.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"

#include <filesystem>

namespace HalTest {
namespace {

class HalCnxConnectTest : public HalTestBase {};

TEST_F(HalCnxConnectTest, TheWalkFindsWhatTheHostOffersAndPassesOverWhatItLacks) {
   struct Case {
      const char* name;
      std::string extra;
      std::vector<std::string> logged;
      // The host agent's HTTP port as the inventory reads it after the walk: a host without
      // a proxy keeps the one read before.
      int32_t httpPort;
   };
   const Case cases[] = {
       {"full",
        R"(, "proxyHttpPort": 8089)",
        {"Found host system ", "[HalCnx] Http proxy port: 8089", "Set SystemDebugManager"},
        8089},
       {"bare",
        R"(, "offer": {"firewall": false, "proxy": false, "metadata": false, "ft": false,
                       "dvs": false})",
        {"No proxy service found", "No fault tolerant manager found.",
         "No Host Dvs manager found."},
        8089},
       {"2.5u2", R"(, "apiVersion": "2.5u2")", {"Failed to retrieve internal config manager"}, 80},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      StartStandin(HostJson(c.extra));
      log->Clear();
      EXPECT_TRUE(HalCnx::ConnectAndLogin()) << log->Text();
      for (const std::string& line : c.logged) {
         EXPECT_TRUE(log->Contains(line)) << line << "\n" << log->Text();
      }
      EXPECT_EQ(HalCnx::Objects().hostSystem->GetMoRef()->GetId(), "ha-host");
      EXPECT_EQ(HalCnx::GetHttpProxyPort(), c.httpPort);
      EXPECT_EQ(log->Contains("Found firewall system"),
                c.extra.find("firewall") == std::string::npos);
      HalCnx::Disconnected();
   }
}

TEST_F(HalCnxConnectTest, TheProxyIsBypassedThroughTheSdkEndpointWhenSet) {
   struct Case {
      const char* name;
      bool bypass;
      const char* endpoint;
      size_t logins;
      size_t tickets;
      // Adapters closed by the connect: the proxied one when a direct one replaced it.
      size_t closed;
   };
   const Case cases[] = {
       {"tcp", true, "tcp", 2, 2, 1},
       {"pipe", true, "pipe", 2, 2, 1},
       {"none", true, "none", 2, 2, 0},
       {"off", false, "tcp", 1, 1, 0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Configure(c.bypass ? "" : "<KovdCnxBypassProxy>false</KovdCnxBypassProxy>");
      StartStandin(HostJson(std::string(R"(, "sdkEndpoint": ")") + c.endpoint + "\""));
      log->Clear();
      EXPECT_TRUE(HalCnx::ConnectAndLogin()) << log->Text();
      EXPECT_EQ(log->Count("Resetting stub adapter for server"), c.closed) << log->Text();
      EXPECT_EQ(Calls("login").size(), c.logins);
      EXPECT_EQ(Calls("acquireLocalTicket").size(), c.tickets);
      EXPECT_EQ(Calls("retrieveInternalContent").size(), c.bypass ? 2u : 1u);
      for (const std::string& login : Calls("login")) {
         EXPECT_NE(login.find("userName=\"qoruser\""), std::string::npos) << login;
      }
      HalCnx::Disconnected();
   }
}

TEST_F(HalCnxConnectTest, ATicketIsReadUpTo512BytesAndAnEmptyOneLogsNoOneIn) {
   Configure("<KovdCnxBypassProxy>false</KovdCnxBypassProxy>");
   for (int bytes : {0, 512, 600}) {
      SCOPED_TRACE(bytes);
      StartStandin(HostJson(R"(, "ticketBytes": )" + std::to_string(bytes)));
      log->Clear();
      EXPECT_EQ(HalCnx::ConnectAndLogin(), bytes != 0);
      EXPECT_EQ(Calls("login").size(), bytes != 0 ? 1u : 0u);
      EXPECT_EQ(log->Contains("[HalCnx] Empty ticket file: "), bytes == 0);
      HalCnx::Disconnected();
   }
}

TEST_F(HalCnxConnectTest, DiscoveryRunsOnceForAnAdapterAndFailsWithoutAVersion) {
   StartStandin();
   Ref<KelClientAdapter> first;
   ASSERT_TRUE(HalCnx::CreateStubAdapter(nullptr, first)) << log->Text();
   // Without the versions document a second discovery would fail.
   std::filesystem::remove_all(standin->StateDir() + "/docs");
   Ref<KelClientAdapter> second;
   ASSERT_TRUE(HalCnx::CreateStubAdapter(nullptr, second));
   EXPECT_EQ(first.Get(), second.Get());
   HalCnx::Disconnected();

   StartStandin();
   standin->Command("stop");
   EXPECT_FALSE(HalCnx::CreateStubAdapter(nullptr, first));
   EXPECT_TRUE(log->Contains("[HalCnx] Failed to discover version: ")) << log->Text();

   StartStandin(HostJson(R"(, "apiVersion": "9.9")"));
   EXPECT_FALSE(HalCnx::CreateStubAdapter(nullptr, first));
   EXPECT_TRUE(log->Contains("[HalCnx] Could not resolve version for connecting to kovd"))
       << log->Text();
}

TEST_F(HalCnxConnectTest, AuthenticateTellsAdministratorsAndKeepsThePortOfASuccess) {
   StartStandin();
   const int firstPort = standin->Port();
   bool admin = false;
   std::string user = "root";
   EXPECT_TRUE(HalCnx::Authenticate(user, "secret", firstPort, admin));
   EXPECT_TRUE(admin);
   user = "op";
   EXPECT_TRUE(HalCnx::Authenticate(user, "pw", firstPort, admin));
   EXPECT_FALSE(admin);

   Ref<KelClientAdapter> before;
   ASSERT_TRUE(HalCnx::CreateStubAdapter(nullptr, before));
   KelTest::KovdStandin second(KOVD_STANDIN_PATH, HostJson());
   user = "root";
   EXPECT_THROW(HalCnx::Authenticate(user, "wrong", second.Port(), admin),
                Tovan::Fault::InvalidLogin::Exception);
   Ref<KelClientAdapter> same;
   ASSERT_TRUE(HalCnx::CreateStubAdapter(nullptr, same));
   EXPECT_EQ(same.Get(), before.Get());

   KelTest::KovdStandin twin(KOVD_STANDIN_PATH, HostJson(), std::chrono::seconds(20),
                             KelTest::TestCerts().localhostSelfSigned);
   EXPECT_THROW(HalCnx::Authenticate(user, "secret", twin.Port(), admin),
                Pelion::Ssl::SSLVerifyException);
   EXPECT_TRUE(twin.Command("calls").empty());
   ASSERT_TRUE(HalCnx::CreateStubAdapter(nullptr, same));
   EXPECT_EQ(same.Get(), before.Get());

   EXPECT_TRUE(HalCnx::Authenticate(user, "secret", second.Port(), admin));
   Ref<KelClientAdapter> after;
   ASSERT_TRUE(HalCnx::CreateStubAdapter(nullptr, after));
   EXPECT_NE(after.Get(), before.Get());
   Ref<Tovan::ServiceInstance> instance;
   HalCnx::MakeStub(after.Get(), "ServiceInstance", instance);
   Ref<Tovan::ServiceInstanceContent> content;
   instance->RetrieveServiceContent(content);
   EXPECT_FALSE(second.Command("calls").empty());
}

TEST_F(HalCnxConnectTest, AWalkThatFailsSaysWhetherTheCredentialsOrTheHostAreAtFault) {
   Configure("<KovdCnxBypassProxy>false</KovdCnxBypassProxy>");
   struct Case {
      const char* fault;
      const char* logged;
   };
   const Case cases[] = {
       {"nalva.fault.SecurityError", "Kel credentials are insufficient to control this host"},
       {"nalva.fault.SystemError", "Kel unable to communicate with this host: "},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.fault);
      StartStandin();
      standin->Command(std::string("fault retrieveInternalContent ") + c.fault + " 1");
      log->Clear();
      EXPECT_FALSE(HalCnx::ConnectAndLogin());
      EXPECT_TRUE(log->Contains(c.logged)) << log->Text();
      // What the walk filled before the failure stays.
      EXPECT_TRUE(HalCnx::Objects().serviceContent);
      HalCnx::Disconnected();
   }
}

TEST_F(HalCnxConnectTest, TheListenerStartPublishesTheAgentsEndpointsInTheProxy) {
   StartStandin();
   HalCnx::SetProxyEndpointMaker([] {
      std::vector<Ref<Tovan::ProxyService::LocalServiceSpec>> wanted;
      for (const char* space : {"/kel", "/sdk"}) {
         Ref<Tovan::ProxyService::LocalServiceSpec> spec(
             new Tovan::ProxyService::LocalServiceSpec());
         spec->SetServerNamespace(space);
         spec->SetAccessMode("httpsOnly");
         spec->SetPort(9089);
         wanted.push_back(spec);
      }
      return wanted;
   });
   ASSERT_TRUE(Connect()) << log->Text();
   // "/sdk" differs from the listed one and is replaced; "/kel" is new.
   ASSERT_EQ(Calls("removeEndpoint").size(), 1u);
   EXPECT_NE(Calls("removeEndpoint")[0].find("\"/sdk\""), std::string::npos);
   ASSERT_EQ(Calls("addEndpoint").size(), 2u);
   EXPECT_TRUE(log->Contains("[HalCnx] Updating proxy endpoint for /sdk"));
   Ref<Ostra::DataArray<Tovan::ProxyService::EndpointSpec>> endpoints;
   HalCnx::Objects().proxyService->GetEndpointList(endpoints);
   ASSERT_EQ(endpoints->GetLength(), 2u);
   for (size_t i = 0; i < endpoints->GetLength(); ++i) {
      auto* local = dynamic_cast<Tovan::ProxyService::LocalServiceSpec*>(endpoints->Get(i));
      ASSERT_NE(local, nullptr);
      EXPECT_EQ(local->GetPort(), 9089);
   }
}

} // namespace
} // namespace HalTest
