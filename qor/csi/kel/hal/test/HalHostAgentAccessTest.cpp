// The service object's login against the stand-in host agent through the connection's access:
// a login passes only on the port of the agent's own connection.
#include "qor/csi/kel/hal/HalHostAgentAccess.h"
#include "gen/tovan/fault/InvalidLogin.h"
#include "ostra/property/CurrentActivation.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/kel/service/HostAgentAccess.h"
#include "qor/csi/kel/service/HostAgentConnected.h"
#include "qor/csi/kel/service/KelServiceImpl.h"
#include "qor/csi/kel/service/test/api/CallFixtures.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"

namespace HalTest {
namespace {

class HalHostAgentAccessTest : public HalTestBase {
protected:
   static KelServiceImpl& Service() {
      static bool made = [] {
         Csi::Notifications::Init();
         return Csi::CreateKelService();
      }();
      EXPECT_TRUE(made);
      return *Csi::GetKelServiceImpl();
   }

   // `login` as a SOAP call of `session` makes it.
   void Login(Pelion::Session* session, const std::string& password, int32_t port) {
      Ref<KelApiTest::NotedResponse> response(new KelApiTest::NotedResponse());
      Ref<Ostra::Activation> call = KelApiTest::ServiceCall("login", session, response.Get());
      Ostra::ActivationScope scope(call.Get(), Ostra::GetCurrentActivation());
      Service().Login("root", password, port);
   }
};

TEST_F(HalHostAgentAccessTest, LogsInOnlyAtTheConnectionsOwnPort) {
   Csi::RegisterHalHostAgentAccess();
   StartStandin();
   Ref<Pelion::Session> session = KelApiTest::MakeSession();
   EXPECT_THROW(Login(session.Get(), "secret", standin->Port() + 1),
                Tovan::Fault::InvalidLogin::Exception);
   EXPECT_TRUE(Calls("login").empty());
   Ref<Pelion::SessionAuthData> data;
   session->GetAuthData(data);
   EXPECT_FALSE(data);

   Login(session.Get(), "secret", standin->Port());
   session->GetAuthData(data);
   ASSERT_TRUE(data);
   EXPECT_EQ(data->GetUserName(), "root");
   EXPECT_TRUE(static_cast<KelSessionAuthData*>(data.Get())->IsAdmin());
   EXPECT_EQ(Csi::GetKovdPort(), standin->Port());
   EXPECT_TRUE(KelInvtHost::IsConnected());
   EXPECT_TRUE(Csi::IsHostAgentConnected());
   KelInvtHost::LostConnection();
   EXPECT_FALSE(Csi::IsHostAgentConnected());
   Csi::SetHostAgentAccess(nullptr);
   Csi::SetHostAgentConnectedQuery(nullptr);
}

} // namespace
} // namespace HalTest
