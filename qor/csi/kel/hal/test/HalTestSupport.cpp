// The host-agent connection's test fixture.
#include "qor/csi/kel/hal/test/HalTestSupport.h"

#include "qor/csi/kel/hal/HalDatastore.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalResourcePool.h"
#include "qor/csi/kel/hal/HalVm.h"

namespace HalTest {

void UnregisterHalObjects() {
   HalCnx::UnregisterListener(HalHost::GetInstance().Get());
   HalCnx::UnregisterListener(HalVm::GetInstance().Get());
   HalCnx::UnregisterListener(HalDatastore::GetInstance().Get());
   HalCnx::UnregisterListener(HalResourcePool::GetInstance().Get());
}

std::string HostJson(const std::string& extra) {
   // The reader takes the first of two equal keys: the test's own come first.
   return "{" + (extra.empty() ? std::string() : extra.substr(1) + ",") +
          R"("apiVersion": "6.5", "sdkEndpoint": "tcp",
      "users": [{"name": "root", "password": "secret", "roles": [-1]},
                {"name": "op", "password": "pw", "roles": [5]}],
      "vms": [{"name": "a", "cfgPath": "[ds1] a/a.cfg", "power": "poweredOn"},
              {"name": "b", "cfgPath": "[ds1] b/b.cfg"},
              {"name": "c", "cfgPath": "[ds1] c/c.cfg"}],
      "rulesets": [{"key": "kel", "enabled": false,
                    "rules": [{"port": 8182, "protocol": "tcp", "direction": "inbound"},
                              {"port": 8182, "protocol": "tcp", "direction": "outbound"},
                              {"port": 8182, "protocol": "udp", "direction": "inbound"},
                              {"port": 8182, "protocol": "udp", "direction": "outbound"}]},
                   {"key": "faultTolerance", "enabled": false}]})";
}

void HalTestBase::SetUpTestSuite() {
   StreamTest::SetUpTestSuite();
   Ostra::InitTypes();
   static const KelTest::ScratchDirectory ssl;
   ssl.Write("tlx.key", KelTest::ReadFile(KelTest::TestCerts().key));
   ssl.Write("tlx.crt", KelTest::ReadFile(KelTest::TestCerts().localhost));
   Pelion::Ssl::SetClientCaFile(KelTest::TestCerts().caCert, "");
   {
      // The file names read the prefix setting: an empty configuration gives the default.
      QorTest::StringConfig empty{""};
      Qord_InitSSL(ssl.Path());
      Qord_InitSSLContexts();
   }
   KelInvtHost::InitConnectLock();
   // As the start-up sets it: the newest version.
   Qord_SetDefaultTovanVersion("");
}

void HalTestBase::SetUp() {
   StreamTest::SetUp();
   Configure("");
   log = std::make_unique<KelTest::DefaultLogCapture>();
   publisher = new RecordingPublisher();
   Ref<RecordingPublisher> made = publisher;
   HalCnx::SetTaskPublisherMaker([made] { return Ref<HalTaskPublisher>(made.Get()); });
   scheduler = new Pelion::System::Testing::ManualScheduler(clock);
   target = std::make_unique<Csi::ScopedWorkItemTarget>(*scheduler);
   Ref<HalCnx> connection(new HalCnx());
   std::lock_guard<std::mutex> hold(StatesLock());
   RecordedStates().clear();
}

std::mutex& HalTestBase::StatesLock() {
   static std::mutex lock;
   return lock;
}

std::vector<KelInvtHost::ConnectState>& HalTestBase::RecordedStates() {
   static std::vector<KelInvtHost::ConnectState> states;
   return states;
}

std::vector<KelInvtHost::ConnectState> HalTestBase::States() {
   std::lock_guard<std::mutex> hold(StatesLock());
   return RecordedStates();
}

bool HalTestBase::StartInventory() {
   KelInvtHost::Start([](KelInvtHost::ConnectState state) {
      std::lock_guard<std::mutex> hold(StatesLock());
      RecordedStates().push_back(state);
   });
   return KelInvtHost::IsConnected();
}

void HalTestBase::TearDown() {
   if (KelInvtHost::IsConnected()) {
      KelInvtHost::LostConnection();
   } else {
      HalCnx::Disconnected();
   }
   HalCnx::SetMaxObjectUpdates(50);
   HalCnx::SetTiviqSupport(false);
   HalCnx::SetVmProcessWatcherHooks(nullptr, nullptr);
   HalCnx::SetProxyEndpointMaker(nullptr);
   HalCnx::GetKovdMonitor()->SetStop(true);
   standin.reset();
   target.reset();
   log.reset();
   config.reset();
   StreamTest::TearDown();
}

void HalTestBase::Configure(const std::string& kelMembers) {
   // Emplacing puts the one before back first: the one this test found stays the one kept.
   config.emplace("<kel>" + kelMembers + "</kel>");
}

void HalTestBase::StartStandin(const std::string& json, const std::string& certFile) {
   standin = std::make_unique<KelTest::KovdStandin>(KOVD_STANDIN_PATH, json,
                                                    std::chrono::seconds(20), certFile);
   HalCnx::SetConnectionPortForTests(standin->Port());
}

std::vector<std::string> HalTestBase::Calls(const std::string& method) {
   std::vector<std::string> found;
   for (const std::string& line : standin->Command("calls")) {
      if (line.rfind(method + " ", 0) == 0) {
         found.push_back(line);
      }
   }
   return found;
}

} // namespace HalTest
