// The SOAP response sink: results, the declared-fault rule, and results that cannot be
// written.
#include "gen/ostratest/Ostratest.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/SoapActivationResponseImpl.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/test/FakeReply.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using Ostra::ManagedObjectType;
using Ostra::SoapActivationResponseImpl;
using Ostra::Testing::FakeReply;
using Pelion::Ref;

// Gives each test a fresh sink for v2 that writes into a fake reply, where status, body and
// connection flags can be read back.
class SoapActivationResponseTest : public ::testing::Test {
protected:
   // InitTypes has to come first, since both the type and the version are looked up in what it
   // registers. The dynamic_cast would leave widget null if the type were not a managed one.
   void SetUp() override {
      Ostra::InitTypes();
      widget = dynamic_cast<ManagedObjectType*>(Ostra::GetType<Ostratest::Widget>());
      sink =
          new SoapActivationResponseImpl(Ostra::GetVersion("ostratest.version.v2"), reply.Get(),
                                         Pelion::Service::GetDefaultLogger(), nullptr, nullptr, "");
   }

   ManagedObjectType* widget = nullptr;
   // Declared before the sink, so it is destroyed after it: members go in reverse order.
   Ref<FakeReply> reply{new FakeReply()};
   Ref<SoapActivationResponseImpl> sink;
};

// SetMethod comes before SetResult because the method's name forms the response element: Ping
// gives "PingResponse".
TEST_F(SoapActivationResponseTest, AResultIsWrittenAndFinishedAsSuccess) {
   sink->SetMethod(widget->FindMethod("Ping").Get(), true);
   sink->SetResult(Ostra::Primitive<int>::Create(4).Get());
   EXPECT_EQ(reply->Status(), 200);
   EXPECT_EQ(reply->Body(),
             "<PingResponse xmlns=\"urn:ostra1\"><returnval>4</returnval></PingResponse>");
}

// Both faults keep their own type in the detail element. The first is a BadThing set for a method
// call, the second a NotSupported set as a request fault, which also turns keep-alive off.
TEST_F(SoapActivationResponseTest, DeclaredAndRuntimeFaultsGoOutUnchanged) {
   sink->SetMethod(widget->FindMethod("ReconfigureWidget_Task").Get(), false);
   Ref<Ostratest::Fault::BadThing> bad(new Ostratest::Fault::BadThing());
   bad->SetReason("r");
   // Contains markup characters on purpose: the fault string must come out as "a &lt; b &amp; c".
   bad->SetMessage("a < b & c");
   sink->SetFault(bad.Get());
   EXPECT_EQ(reply->Status(), 500);
   EXPECT_TRUE(reply->prepared);
   EXPECT_TRUE(reply->keepAlive);
   EXPECT_EQ(
       reply->Body().find("<soapenv:Fault><faultcode>ServerFaultCode</faultcode>"
                          "<faultstring>a &lt; b &amp; c</faultstring><detail><BadThingFault "),
       0u)
       << reply->Body();
   EXPECT_NE(reply->Body().find("<reason>r</reason></BadThingFault></detail></soapenv:Fault>"),
             std::string::npos)
       << reply->Body();

   // No message is set here, so the fault string is present but empty.
   Ref<Ostra::Fault::NotSupported> runtime(new Ostra::Fault::NotSupported());
   sink->SetRequestFault(runtime.Get());
   EXPECT_FALSE(reply->keepAlive);
   EXPECT_NE(reply->Body().find("<faultstring></faultstring><detail><NotSupportedFault "),
             std::string::npos)
       << reply->Body();
}

// A plain MethodFault is not declared by Ping. The caller gets a detail with the reason "Invalid
// fault", with the original type's name as the fault string, and the log names both the method and
// that type.
TEST_F(SoapActivationResponseTest, AnUndeclaredFaultBecomesInvalidFault) {
   // Must exist before SetFault, whose log line it has to catch.
   KelTest::DefaultLogCapture log;
   sink->SetMethod(widget->FindMethod("Ping").Get(), true);
   Ref<Ostra::MethodFault> plain(new Ostra::MethodFault());
   sink->SetFault(plain.Get());
   EXPECT_EQ(reply->Status(), 500);
   EXPECT_NE(reply->Body().find("<faultstring>nalva.MethodFault</faultstring><detail>"
                                "<MethodFaultFault "),
             std::string::npos)
       << reply->Body();
   EXPECT_NE(reply->Body().find(":reason>Invalid fault</"), std::string::npos) << reply->Body();
   EXPECT_NE(log.Text().find("Method ostratest.Widget.ping threw undeclared fault of type "
                             "nalva.MethodFault"),
             std::string::npos)
       << log.Text();
}

// The reply must be a complete fault, with nothing of the half-written result in front of it. That
// requires holding the result back until it has been written in full.
TEST_F(SoapActivationResponseTest, AResultThatCannotBeWrittenBecomesAFaultReply) {
   // The enumeration value fails only after the object's first fields were written.
   sink->SetMethod(widget->FindProperty("name")->GetGetter(), true);
   Ref<Ostratest::Sample> sample(new Ostratest::Sample());
   sample->SetText("written first");
   sample->SetOp(static_cast<Ostratest::ChangeOp>(99));
   sink->SetResult(sample.Get());
   EXPECT_EQ(reply->Status(), 500);
   EXPECT_TRUE(reply->prepared);
   // The text was set on the object before the walk, so finding it here would mean that output
   // from before the failure reached the reply.
   EXPECT_EQ(reply->Body().find("written first"), std::string::npos) << reply->Body();
   EXPECT_EQ(reply->Body().find("<soapenv:Fault><faultcode>ServerFaultCode</faultcode>"), 0u)
       << reply->Body();
   EXPECT_NE(reply->Body().find(":reason>ostratest.Change.Op</"), std::string::npos)
       << reply->Body();
}

// Once bytes are out, the status can't be changed to 500 any more, so SetFault throws instead of
// adding a fault to a started reply. The status stays at 0, which shows that the reply was not
// touched before the refusal.
TEST_F(SoapActivationResponseTest, AFaultAfterSentBytesIsRefused) {
   sink->SetMethod(widget->FindMethod("Ping").Get(), true);
   reply->sent = true;
   Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
   EXPECT_THROW(sink->SetFault(fault.Get()), Pelion::IOException);
   EXPECT_EQ(reply->Status(), 0);
}

} // namespace
