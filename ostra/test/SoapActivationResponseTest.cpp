// The SOAP response sink: results, the declared-fault rule, and results that cannot be
// written.
#include "gen/nalva/Nalva.h"
#include "gen/ostratest/Ostratest.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/SoapActivationResponseImpl.h"
#include "ostra/Version.h"
#include "pelion/main/Exception.h"
#include "pelion/main/ObjectImpl.h"
#include "pelion/main/test/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using Ostra::ManagedObjectType;
using Ostra::SoapActivationResponseImpl;
using Pelion::Ref;

// Records what the sink does with the reply; bytes count as sent once flushed.
class FakeReply : public Pelion::Soap::Reply, public Pelion::ObjectImpl {
public:
   void Write(const void* data, int32_t length) override {
      body.append(static_cast<const char*>(data), static_cast<size_t>(length));
   }
   void Close() override {}
   void Flush() override { sent = true; }
   void FinishResult() override { status = 200; }
   void FinishFault() override { status = 500; }
   void PrepareFault() override {
      if (sent) {
         throw Pelion::IOException("Data already transmitted; cannot reset.");
      }
      body.clear();
      prepared = true;
   }
   void PrepareFaultWithoutKeepAlive() override {
      PrepareFault();
      keepAlive = false;
   }
   void SendFault(const std::string&, const std::string&, const std::string&) override {
      ADD_FAILURE() << "the sink writes its faults itself";
   }

   std::string body;
   int status = 0;
   bool sent = false;
   bool prepared = false;
   bool keepAlive = true;
};

class SoapActivationResponseTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      widget = dynamic_cast<ManagedObjectType*>(Ostra::GetType<Ostratest::Widget>());
      sink =
          new SoapActivationResponseImpl(Ostra::GetVersion("ostratest.version.v2"), reply.Get(),
                                         Pelion::Service::GetDefaultLogger(), nullptr, nullptr, "");
   }

   ManagedObjectType* widget = nullptr;
   Ref<FakeReply> reply{new FakeReply()};
   Ref<SoapActivationResponseImpl> sink;
};

TEST_F(SoapActivationResponseTest, AResultIsWrittenAndFinishedAsSuccess) {
   sink->SetMethod(widget->FindMethod("Ping").Get(), true);
   sink->SetResult(Ostra::Primitive<int>::Create(4).Get());
   EXPECT_EQ(reply->status, 200);
   EXPECT_EQ(reply->body,
             "<PingResponse xmlns=\"urn:ostra1\"><returnval>4</returnval></PingResponse>");
}

TEST_F(SoapActivationResponseTest, DeclaredAndRuntimeFaultsGoOutUnchanged) {
   sink->SetMethod(widget->FindMethod("ReconfigureWidget_Task").Get(), false);
   Ref<Ostratest::Fault::BadThing> bad(new Ostratest::Fault::BadThing());
   bad->SetReason("r");
   bad->SetMessage("a < b & c");
   sink->SetFault(bad.Get());
   EXPECT_EQ(reply->status, 500);
   EXPECT_TRUE(reply->prepared);
   EXPECT_TRUE(reply->keepAlive);
   EXPECT_EQ(reply->body.find("<soapenv:Fault><faultcode>ServerFaultCode</faultcode>"
                              "<faultstring>a &lt; b &amp; c</faultstring><detail><BadThingFault "),
             0u)
       << reply->body;
   EXPECT_NE(reply->body.find("<reason>r</reason></BadThingFault></detail></soapenv:Fault>"),
             std::string::npos)
       << reply->body;

   reply->body.clear();
   Ref<Ostra::Fault::NotSupported> runtime(new Ostra::Fault::NotSupported());
   sink->SetRequestFault(runtime.Get());
   EXPECT_FALSE(reply->keepAlive);
   EXPECT_NE(reply->body.find("<faultstring></faultstring><detail><NotSupportedFault "),
             std::string::npos)
       << reply->body;
}

TEST_F(SoapActivationResponseTest, AnUndeclaredFaultBecomesInvalidFault) {
   Pelion::Service::DefaultLogCapture log("undeclared");
   sink->SetMethod(widget->FindMethod("Ping").Get(), true);
   Ref<Ostra::MethodFault> plain(new Ostra::MethodFault());
   sink->SetFault(plain.Get());
   EXPECT_EQ(reply->status, 500);
   EXPECT_NE(reply->body.find("<faultstring>nalva.MethodFault</faultstring><detail>"
                              "<MethodFaultFault "),
             std::string::npos)
       << reply->body;
   EXPECT_NE(reply->body.find(":reason>Invalid fault</"), std::string::npos) << reply->body;
   EXPECT_NE(log.Text().find("Method ostratest.Widget.ping threw undeclared fault of type "
                             "nalva.MethodFault"),
             std::string::npos)
       << log.Text();
}

TEST_F(SoapActivationResponseTest, AResultThatCannotBeWrittenBecomesAFaultReply) {
   // The enumeration value fails only after the object's first fields were written.
   sink->SetMethod(widget->FindProperty("name")->GetGetter(), true);
   Ref<Ostratest::Sample> sample(new Ostratest::Sample());
   sample->SetText("written first");
   sample->SetOp(static_cast<Ostratest::ChangeOp>(99));
   sink->SetResult(sample.Get());
   EXPECT_EQ(reply->status, 500);
   EXPECT_TRUE(reply->prepared);
   EXPECT_EQ(reply->body.find("written first"), std::string::npos) << reply->body;
   EXPECT_EQ(reply->body.find("<soapenv:Fault><faultcode>ServerFaultCode</faultcode>"), 0u)
       << reply->body;
   EXPECT_NE(reply->body.find(":reason>ostratest.Change.Op</"), std::string::npos) << reply->body;
}

TEST_F(SoapActivationResponseTest, AFaultAfterSentBytesIsRefused) {
   sink->SetMethod(widget->FindMethod("Ping").Get(), true);
   reply->sent = true;
   Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
   EXPECT_THROW(sink->SetFault(fault.Get()), Pelion::IOException);
   EXPECT_EQ(reply->status, 0);
}

} // namespace
