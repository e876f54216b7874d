// The endpoint descriptions the host agent's reverse proxy is given.
#include "qor/csi/kel/service/KelOstra.h"

#include "gen/tovan/ProxyService/LocalServiceSpec.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/service/KelPorts.h"

#include <gtest/gtest.h>

namespace {

// One run: the XML put into the kel section after the two ports, and the access mode the SOAP
// description must then have.
struct SpecCase {
   const char* settings;
   const char* soapAccess;
};

TEST(KelOstraServiceSpecs, FollowKelUseSslAndThePorts) {
   // The first row leaves useSsl out and so fixes the default, which matches an explicit true.
   const SpecCase cases[] = {
       {"", "httpsOnly"},
       {"<useSsl>true</useSsl>", "httpsOnly"},
       {"<useSsl>false</useSsl>", "httpAndHttps"},
       // The cluster manager's setting of the same name in other letters is not this one.
       {"<useSSL>false</useSSL>", "httpsOnly"},
   };
   for (const SpecCase& c : cases) {
      SCOPED_TRACE(c.settings);
      QorTest::RunInApp(
          [&] {
             // The ports must be read from the configuration before either description is made,
             // since both carry one. A failed ASSERT leaves just this lambda, not the loop.
             ASSERT_TRUE(Kel_InitPorts());
             Pelion::Ref<Tovan::ProxyService::LocalServiceSpec> soap;
             KelOstra_MakeSoapServiceSpec(soap);
             EXPECT_EQ(soap->GetServerNamespace(), "/kel");
             EXPECT_EQ(soap->GetAccessMode(), c.soapAccess);
             EXPECT_EQ(soap->GetPort(), 9189);
             Pelion::Ref<Tovan::ProxyService::LocalServiceSpec> browser;
             KelOstra_MakeBrowserServiceSpec(browser);
             EXPECT_EQ(browser->GetServerNamespace(), "/mobkel");
             // The same value is expected in every row: useSsl changes the SOAP description but
             // not the browser's.
             EXPECT_EQ(browser->GetAccessMode(), "httpsWithRedirect");
             EXPECT_EQ(browser->GetPort(), 9190);
          },
          std::string("<kel><soapAdapterPort>9189</soapAdapterPort><mobPort>9190</mobPort>") +
              c.settings + "</kel>");
   }
}

} // namespace
