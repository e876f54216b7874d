// Request and response bodies decoded from DOM trees.
#include "ostra/SoapDomDecoding.h"
#include "gen/ostratest/Ostratest.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/test/XmlTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Ostra::Any;
using Pelion::Ref;
using Pelion::Xml::TestSupport::ParseText;

// Decodes small XML texts through the request and response deserializers and checks either the
// decoded values or the exact fault raised. Each text is parsed to a DOM document, and its root
// element goes to the deserializer together with the v2 version that SetUp looks up. Request texts
// carry the kThis element, which supplies the target object, while response texts are decoded
// against a method found by its wire name on Widget. The plain-call flag ties the two directions
// together: it is read out of a request and passed in for a response.
const char* const kThis = "<_this type=\"Widget\">w-1</_this>";

class SoapDomDecodingTest : public ::testing::Test {
protected:
   // Fills v2, which is null until then, so the helpers below can only be used from a test body.
   void SetUp() override {
      Ostra::InitTypes();
      v2 = Ostra::GetVersion("ostratest.version.v2");
   }

   // Receives the four outputs of one decoded request. The arguments follow the method's
   // parameters rather than the elements sent: an omitted optional parameter still takes a slot,
   // holding null.
   struct Request {
      Ref<Ostra::ManagedMethod> method;
      Ref<Ostra::MoRef> moref;
      std::vector<Ref<Any>> arguments;
      bool asPlainCall = false;
   };

   // Keeps the parsed document alive in a local while its root is decoded. Exceptions from the
   // decoder pass straight to the caller, which the failure tests depend on.
   Request DecodeRequest(const std::string& text) {
      Ref<Pelion::Xml::Document> doc = ParseText(text);
      Request request;
      Ostra::DeserializeSoapRequest(v2, doc->GetRootElement(), request.method, request.moref,
                                    request.arguments, request.asPlainCall);
      return request;
   }

   // Compares the whole fault message, so an empty expectation demands an empty message. Any other
   // exception type escapes the catch and fails the calling test.
   void ExpectInvalidRequest(const std::string& text, const std::string& message) {
      try {
         DecodeRequest(text);
         // Non-fatal, so the remaining cases of the test still run; the text tells which one was
         // accepted.
         ADD_FAILURE() << text;
      } catch (const Ostra::Fault::InvalidRequest::Exception& e) {
         EXPECT_EQ(e.GetFault()->GetMessage(), message) << text;
      }
   }

   // The wire name has to belong to a Widget method, because the lookup result is handed on
   // without a check.
   Ref<Any> DecodeResponse(const char* wireName, const std::string& text, bool asPlainCall) {
      auto* widget = static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Ostratest::Widget>());
      Ref<Ostra::ManagedMethod> method = widget->FindMethod(wireName);
      Ref<Pelion::Xml::Document> doc = ParseText(text);
      Ref<Any> result;
      Ostra::DeserializeSoapResponse(v2, nullptr, method.Get(), doc->GetRootElement(), result,
                                     asPlainCall);
      return result;
   }

   const Ostra::Version* v2 = nullptr;
};

TEST_F(SoapDomDecodingTest, RequestsNameTheirMethodTargetAndArguments) {
   Request ping = DecodeRequest(std::string("<Ping>") + kThis + "<times>3</times></Ping>");
   EXPECT_EQ(ping.method->GetWireName(), "Ping");
   EXPECT_EQ(ping.moref->GetId(), "w-1");
   ASSERT_EQ(ping.arguments.size(), 1u);
   EXPECT_TRUE(ping.arguments[0]->IsEqual(Ostra::Primitive<int>::Create(3).Get(), false));
   EXPECT_TRUE(ping.asPlainCall);

   Request task = DecodeRequest(std::string("<ReconfigureWidget_Task>") + kThis +
                                "<spec><key>k</key></spec></ReconfigureWidget_Task>");
   // Only spec was sent, yet two arguments come back: the optional password keeps its position as
   // a null.
   ASSERT_EQ(task.arguments.size(), 2u);
   EXPECT_FALSE(task.arguments[1]);
   EXPECT_FALSE(task.asPlainCall);

   Request fetch = DecodeRequest(std::string("<Fetch>") + kThis + "<prop>name</prop></Fetch>");
   // Stops the test before the next line dereferences a missing method.
   ASSERT_TRUE(fetch.method);
   // For Fetch the prop text selects the property, and the method returned is one that is tied to
   // it.
   EXPECT_NE(fetch.method->GetProperty(), nullptr);
}

TEST_F(SoapDomDecodingTest, MalformedRequests) {
   // The target element has to come first; here an argument precedes it.
   ExpectInvalidRequest(std::string("<Ping><times>3</times>") + kThis + "</Ping>", "");
   ExpectInvalidRequest(std::string("<Fetch>") + kThis + "<prop>name</prop><x/></Fetch>", "");
   // An unknown property is an invalid request, whereas the unknown method name at the end of this
   // test raises a different fault.
   ExpectInvalidRequest(std::string("<Fetch>") + kThis + "<prop>nothing</prop></Fetch>", "");
   // When a required parameter is missing, the message is just that parameter's name.
   ExpectInvalidRequest(std::string("<Ping>") + kThis + "</Ping>", "times");
   ExpectInvalidRequest(std::string("<Ping>") + kThis + "<times>3</times><more/></Ping>", "");
   // A nil-marked element for an optional parameter is left over; for a required one, missing.
   ExpectInvalidRequest(std::string("<ReconfigureWidget_Task>") + kThis +
                            "<spec><key>k</key></spec><password xsi:nil=\"true\"/>"
                            "</ReconfigureWidget_Task>",
                        "");
   ExpectInvalidRequest(std::string("<ReconfigureWidget_Task>") + kThis +
                            "<spec xsi:nil=\"true\"/></ReconfigureWidget_Task>",
                        "spec");
   // A failed number conversion surfaces as an invalid request that carries the conversion's
   // message, not as a number exception.
   ExpectInvalidRequest(std::string("<Ping>") + kThis + "<times>three</times></Ping>",
                        "Error formatting number");
   EXPECT_THROW(DecodeRequest(std::string("<NoSuchMethod>") + kThis + "</NoSuchMethod>"),
                Ostra::Fault::MethodNotFound::Exception);
}

TEST_F(SoapDomDecodingTest, ResponsesAreNamedAfterTheMethodAsCalled) {
   Ref<Any> five =
       DecodeResponse("Ping", "<PingResponse><returnval>5</returnval></PingResponse>", true);
   ASSERT_TRUE(five);
   EXPECT_TRUE(five->IsEqual(Ostra::Primitive<int>::Create(5).Get(), false));

   // Mismatched or incomplete responses raise SystemError rather than InvalidRequest, so this
   // needs its own helper.
   auto expectInvalidResponse = [this](const char* wire, const std::string& text, bool plain) {
      try {
         DecodeResponse(wire, text, plain);
         ADD_FAILURE() << text;
      } catch (const Ostra::Fault::SystemError::Exception& e) {
         EXPECT_EQ(static_cast<Ostra::Fault::SystemError*>(e.GetFault())->GetReason(),
                   "Invalid response");
      }
   };
   // A task called by its plain name answers under that name.
   expectInvalidResponse("ReconfigureWidget_Task",
                         "<ReconfigureWidget_TaskResponse><returnval type=\"Task\">t</returnval>"
                         "</ReconfigureWidget_TaskResponse>",
                         true);
   // The element name is accepted for this flag, as the successful decode below shows, so the
   // missing returnval alone causes the failure.
   expectInvalidResponse("ReconfigureWidget_Task", "<ReconfigureWidget_TaskResponse/>", false);
   expectInvalidResponse("Ping", "<PingResponse/>", true);
   Ref<Any> task = DecodeResponse("ReconfigureWidget_Task",
                                  "<ReconfigureWidget_TaskResponse><returnval type=\"Task\">t-1"
                                  "</returnval></ReconfigureWidget_TaskResponse>",
                                  false);
   // The cast yields null both for an empty result and for another type, so the assertion below
   // covers both.
   auto* reference = dynamic_cast<Ostra::MoRef*>(task.Get());
   ASSERT_NE(reference, nullptr);
   EXPECT_EQ(reference->GetId(), "t-1");
}

} // namespace
