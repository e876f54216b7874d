// The SOAP binding's request and result bodies, the security header, fault decoding and the
// body handlers.
#include "ostra/SoapBinding.h"
#include "gen/ostratest/Ostratest.h"
#include "ostra/EnvelopeHandlerImpl.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/RequestContext.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "pelion/crypto/PrivateKey.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/test/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using Ostra::Any;
using Ostra::ManagedMethod;
using Ostra::ManagedObjectType;
using Ostra::MoRef;
using Ostra::Primitive;
using Ostra::RequestContext;
using Ostra::SoapBinding;
using Pelion::Ref;

// A key whose presence is all that matters: the header test needs a non-null signing key, and this
// one returns a null handle, so it can't be used to sign.
class FakeKey : public Pelion::Crypto::PrivateKey, public Pelion::ObjectImpl {
public:
   EVP_PKEY* GetHandle() const override { return nullptr; }
};

// Holds the looked-up types, methods and a v2 binding, plus helpers that turn each binding call
// into a string for comparison.
class SoapBindingTest : public ::testing::Test {
protected:
   // The order matters: types are registered first, the methods come from widget, the target needs
   // widget, and the binding needs v2.
   void SetUp() override {
      Ostra::InitTypes();
      v1 = Ostra::GetVersion("ostratest.version.v1");
      v2 = Ostra::GetVersion("ostratest.version.v2");
      widget = dynamic_cast<ManagedObjectType*>(Ostra::GetType<Ostratest::Widget>());
      ping = widget->FindMethod("Ping");
      reconfigure = widget->FindMethod("ReconfigureWidget_Task");
      getName = widget->FindProperty("name")->GetGetter();
      target = MoRef::Create(widget, "w-1");
      binding = new SoapBinding(v2, Pelion::Service::GetDefaultLogger(), "");
   }

   // Goes through the current binding member, so a test that replaces it, as the one for refused
   // requests does with v1, gets the new version here too. The target is the same "w-1" each time.
   std::string Request(ManagedMethod* method, const std::vector<Ref<Any>>& arguments, bool asTask) {
      Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
      binding->SerializeRequest(method, target.Get(), arguments, asTask, out.Get());
      return out->GetString();
   }

   std::string Result(ManagedMethod* method, Any* result, bool asPlainCall) {
      Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
      binding->SerializeResult(out.Get(), method, result, asPlainCall);
      return out->GetString();
   }

   // Static, because the header depends on the context and the version alone and not on a binding.
   static std::string Header(RequestContext* context, const Ostra::Version* version) {
      Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
      SoapBinding::WriteSecurityHeader(context, version, out.Get());
      return out->GetString();
   }

   // Decodes as v2. The names "peer" and "ping" come back in the prefix of the fault's message. If
   // decoding throws, the exception passes through to the test.
   Ref<Ostra::MethodFault> DecodeFault(const std::string& text) {
      Ref<Pelion::Xml::Document> doc = Pelion::Xml::TestSupport::ParseText(text);
      Ref<Ostra::MethodFault> fault;
      SoapBinding::DeserializeFault(doc->GetRootElement(), v2, fault, "peer", "ping");
      return fault;
   }

   // Looked up by name in SetUp and kept as plain pointers, unlike the methods, target and binding
   // below, which are held by reference.
   const Ostra::Version* v1 = nullptr;
   const Ostra::Version* v2 = nullptr;
   ManagedObjectType* widget = nullptr;
   Ref<ManagedMethod> ping;
   Ref<ManagedMethod> reconfigure;
   Ref<ManagedMethod> getName;
   Ref<MoRef> target;
   Ref<SoapBinding> binding;
};

// The wrapper element names the call, "_this" names the target, and the arguments follow under
// their parameter names. Covers a plain method, a task method in both forms and a property getter.
TEST_F(SoapBindingTest, RequestBodiesNameTheCallAndItsArguments) {
   EXPECT_EQ(Request(ping.Get(), {Primitive<int>::Create(3)}, false),
             "<Ping xmlns=\"urn:ostra1\"><_this type=\"Widget\">w-1</_this>"
             "<times>3</times></Ping>");

   Ref<Ostratest::Item> spec(new Ostratest::Item());
   spec->SetKey("k");
   // The second argument is null and is left out altogether: the closing tag follows directly
   // after "</spec>". It still has its place in the vector, since the arguments are matched by
   // position.
   const std::string asTask = Request(reconfigure.Get(), {spec.Get(), nullptr}, true);
   EXPECT_EQ(asTask.find("<ReconfigureWidget_Task xmlns=\"urn:ostra1\"><_this"), 0u) << asTask;
   EXPECT_NE(asTask.find("<spec><key>k</key></spec></ReconfigureWidget_Task>"), std::string::npos)
       << asTask;
   // The same method and arguments as a plain call: the element loses its "_Task" suffix.
   const std::string plain = Request(reconfigure.Get(), {spec.Get(), nullptr}, false);
   EXPECT_EQ(plain.find("<ReconfigureWidget xmlns=\"urn:ostra1\">"), 0u) << plain;
   EXPECT_NE(plain.find("</ReconfigureWidget>"), std::string::npos) << plain;

   // A getter has no element of its own. It is sent as "Fetch" with the property's name in "prop".
   EXPECT_EQ(Request(getName.Get(), {}, false),
             "<Fetch xmlns=\"urn:ostra1\"><_this type=\"Widget\">w-1</_this>"
             "<prop>name</prop></Fetch>");
}

// Two mismatches end in InvalidRequest: too few arguments, with an empty message, and a method
// unknown to the binding's version, with the method's name as message.
TEST_F(SoapBindingTest, RequestsThatDoNotMatchTheMethodAreRefused) {
   try {
      Request(ping.Get(), {}, false);
      FAIL() << "a missing argument was written";
   } catch (const Ostra::Fault::InvalidRequest::Exception& e) {
      EXPECT_EQ(e.GetFault()->GetMessage(), "");
   }
   auto* big = dynamic_cast<ManagedObjectType*>(Ostra::GetType<Ostratest::BigWidget>());
   Ref<ManagedMethod> grow = big->FindMethod("Grow_Task");
   // Replaces the fixture's v2 binding, so the request below is written for v1, where Grow_Task
   // does not exist yet.
   binding = new SoapBinding(v1, Pelion::Service::GetDefaultLogger(), "");
   try {
      Request(grow.Get(), {}, true);
      FAIL() << "a method of a newer version was written";
   } catch (const Ostra::Fault::InvalidRequest::Exception& e) {
      // The message holds "grow", not the name "Grow_Task" that the lookup uses.
      EXPECT_EQ(e.GetFault()->GetMessage(), "grow");
   }
}

// The response element follows the form of the call, just as the request does, and a missing
// required result is a SystemError instead of an empty body.
TEST_F(SoapBindingTest, ResultBodiesFollowTheCallsForm) {
   EXPECT_EQ(Result(ping.Get(), Primitive<int>::Create(7).Get(), true),
             "<PingResponse xmlns=\"urn:ostra1\"><returnval>7</returnval></PingResponse>");

   auto* taskType = dynamic_cast<ManagedObjectType*>(Ostra::GetType<Ostratest::Task>());
   Ref<MoRef> task = MoRef::Create(taskType, "task-9");
   EXPECT_EQ(Result(reconfigure.Get(), task.Get(), false),
             "<ReconfigureWidget_TaskResponse xmlns=\"urn:ostra1\">"
             "<returnval type=\"Task\">task-9</returnval></ReconfigureWidget_TaskResponse>");
   // The flag changes the element's name and nothing else: the same task reference is written as
   // the return value in both forms.
   EXPECT_EQ(Result(reconfigure.Get(), task.Get(), true),
             "<ReconfigureWidgetResponse xmlns=\"urn:ostra1\">"
             "<returnval type=\"Task\">task-9</returnval></ReconfigureWidgetResponse>");

   // The start and the end are checked separately, because the opening returnval tag may carry
   // attributes when a getter's value is written.
   const std::string fetched =
       Result(getName.Get(), Primitive<std::string>::Create("w").Get(), true);
   EXPECT_EQ(fetched.find("<FetchResponse xmlns=\"urn:ostra1\"><returnval"), 0u) << fetched;
   EXPECT_NE(fetched.find(">w</returnval></FetchResponse>"), std::string::npos) << fetched;

   // Both methods need a result, so null is refused whether the method returns a plain value or a
   // task.
   for (ManagedMethod* method : {ping.Get(), reconfigure.Get()}) {
      try {
         Result(method, nullptr, false);
         FAIL() << method->GetName();
      } catch (const Ostra::Fault::SystemError::Exception& e) {
         EXPECT_EQ(static_cast<Ostra::Fault::SystemError*>(e.GetFault())->GetReason(),
                   "Missing non-optional field");
      }
   }
}

// The quotes are part of the value, as SOAP 1.1 has them in the SOAPAction header. Between them
// stand the version's namespace, a slash and its id: "urn:ostra1" and "2.0" for v2.
TEST_F(SoapBindingTest, SoapActionNamesNamespaceAndVersionId) {
   EXPECT_EQ(SoapBinding::GetSoapAction(v2), "\"urn:ostra1/2.0\"");
   EXPECT_EQ(SoapBinding::GetSoapAction(Ostra::GetVersion("ostratest.version.v0")),
             "\"urn:ostra0/0.9\"");
}

// Builds up one context step by step: empty, then with values, then with a token alone, then with
// a token and a signing key.
TEST_F(SoapBindingTest, SecurityHeaderCarriesValuesTokenAndTimestamp) {
   Ref<RequestContext> context;
   Ostra::CreateRequestContext(context);
   // Nothing to send gives an empty string, not an empty header element.
   EXPECT_EQ(Header(context.Get(), v2), "");

   // Set before "a" but written after it, so the output does not follow the order of the SetValue
   // calls.
   context->SetValue("operationID", Primitive<std::string>::Create("op-7").Get());
   context->SetValue("a", Primitive<int>::Create(1).Get());
   const std::string values = Header(context.Get(), v2);
   EXPECT_EQ(values.find("<soapenv:Header>\n<a "), 0u) << values;
   EXPECT_LT(values.find("</a>"), values.find("<operationID "));
   EXPECT_NE(values.find(">op-7</operationID>\n</soapenv:Header>\n"), std::string::npos) << values;

   // The opening tag is compared character for character, so any change to its spacing or to the
   // order of its namespaces shows up here.
   const std::string& start = Ostra::GetSecurityHeaderStart();
   EXPECT_EQ(start.size(), 287u);
   EXPECT_EQ(start,
             "<wsse:Security "
             "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
             "oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
             "xmlns:wsse11=\"http://docs.oasis-open.org/wss/oasis-wss-wssecurity-secext-1.1.xsd\" "
             "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
             "oasis-200401-wss-wssecurity-utility-1.0.xsd\">");

   // Without this the two values would still be written, and the exact comparison below would
   // fail.
   context->ClearValues();
   RequestContext::AuthnInfo bearer;
   bearer.token = Ostra::CreateSamlToken(2, "<saml:Assertion ID=\"a1\"/>");
   // With a token but no key, the token's text is copied as it is into the security element and no
   // timestamp is added.
   context->SetAuthnInfo(bearer);
   EXPECT_EQ(Header(context.Get(), v2), "<soapenv:Header>\n" + start +
                                            "<saml:Assertion ID=\"a1\"/></wsse:Security>"
                                            "\n</soapenv:Header>\n");

   // A copy of the first info, so the token stays the same and the key alone accounts for the
   // added timestamp.
   RequestContext::AuthnInfo signing = bearer;
   signing.signingKey = new FakeKey();
   context->SetAuthnInfo(signing);
   // Kept in a named variable because the match results hold iterators into this string and are
   // read further down.
   const std::string signed_ = Header(context.Get(), v2);
   std::smatch times;
   // An assertion, since the captured times are used below. Each time has 23 characters before the
   // "Z": 10 for the date, 1 for the "T", 8 for hours to seconds and 4 for the point and
   // milliseconds.
   ASSERT_TRUE(std::regex_match(
       signed_, times,
       std::regex("<soapenv:Header>\n<wsse:Security [^>]*><saml:Assertion ID=\"a1\"/>"
                  "<wsu:Timestamp><wsu:Created>([-0-9T:.]{23})Z</wsu:Created>"
                  "<wsu:Expires>([-0-9T:.]{23})Z</wsu:Expires></wsu:Timestamp></wsse:Security>"
                  "\n</soapenv:Header>\n")))
       << signed_;
   Pelion::System::DateTime created;
   Pelion::System::DateTime expires;
   // The "Z" stands outside the captured group, so it is put back before parsing.
   Pelion::System::DateTime::Parse(times[1].str() + "Z", created);
   Pelion::System::DateTime::Parse(times[2].str() + "Z", expires);
   EXPECT_EQ(expires.ToMicroseconds() - created.ToMicroseconds(), 60 * 1000000LL);
   // Read after the header was written, so the creation time may not lie ahead of it. The lower
   // bound of one minute rules out a timestamp that has already expired.
   const int64_t now = Pelion::System::DateTime::UtcNow().ToMicroseconds();
   EXPECT_LE(created.ToMicroseconds(), now);
   EXPECT_GT(created.ToMicroseconds(), now - 60 * 1000000LL);
}

// A reply with a typed detail becomes that fault type, one without a usable detail becomes a
// SystemError, and a version refusal becomes an exception of its own.
TEST_F(SoapBindingTest, FaultRepliesAreDecodedToTheirType) {
   // Left open on purpose: each case appends its own detail and the closing tag. The escaped
   // "&lt;" shows that the fault string is unescaped on the way in.
   const std::string start = "<soapenv:Fault xmlns:soapenv=\"s\"><faultcode>ServerFaultCode"
                             "</faultcode><faultstring>it &lt;broke</faultstring>";
   Ref<Ostra::MethodFault> fault = DecodeFault(
       start + "<detail><BadThingFault xmlns=\"urn:ostra1\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"BadThing\">"
               "<reason>r</reason></BadThingFault></detail></soapenv:Fault>");
   auto* bad = dynamic_cast<Ostratest::Fault::BadThing*>(fault.Get());
   ASSERT_NE(bad, nullptr);
   EXPECT_EQ(bad->GetReason(), "r");
   // The peer and method names go before the received text, separated from it by a line break.
   EXPECT_EQ(bad->GetMessage(), "Received SOAP response fault from [peer]: ping\nit <broke");

   // Covers no detail element, an empty one, and one whose child names no known fault type.
   // ADD_FAILURE doesn't leave the function, so the other cases still run after one fails.
   for (const char* detail : {"", "<detail/>", "<detail><Fault/></detail>"}) {
      try {
         DecodeFault(start + detail + "</soapenv:Fault>");
         ADD_FAILURE() << detail;
      } catch (const Ostra::Fault::SystemError::Exception& e) {
         EXPECT_EQ(static_cast<Ostra::Fault::SystemError*>(e.GetFault())->GetReason(),
                   "invalid response");
      }
   }
   // The fault code alone decides here: there is no detail, and yet the result is not the "invalid
   // response" of the cases above.
   try {
      DecodeFault("<Fault><faultcode>VersionMismatchFaultCode</faultcode>"
                  "<faultstring>too new</faultstring></Fault>");
      FAIL() << "a version refusal was decoded";
   } catch (const Pelion::NotSupportedVersionException& e) {
      EXPECT_STREQ(e.what(), "Not Supported Version: too new");
   }
}

// A handler answers with its version's namespace and URI, unless it was created as disabled. Also
// checks the numbering of the handlers' loggers and the refusal of a null version.
TEST_F(SoapBindingTest, BodyHandlersAnswerNamespaceAndVersionUri) {
   Ref<Pelion::Soap::BodyHandler> handler;
   Ostra::CreateEnvelopeHandler(Pelion::Service::GetDefaultLogger(), nullptr, v2, "", handler);
   std::string text;
   EXPECT_TRUE(handler->GetNamespace(text));
   EXPECT_EQ(text, "urn:ostra1");
   EXPECT_TRUE(handler->GetVersionUri(text));
   EXPECT_EQ(text, "urn:ostra1/2.0");
   EXPECT_FALSE(handler->IsDisabled());
   // The name is copied out now, because the next CreateEnvelopeHandler call replaces the handler.
   // The cast gets at the logger, which the test reads through the implementation class.
   const std::string first =
       static_cast<Ostra::EnvelopeHandlerImpl*>(handler.Get())->GetLogger()->GetName();

   // This overload takes an extra flag, and with true the handler reports itself disabled and
   // gives no namespace.
   Ostra::CreateEnvelopeHandler(Pelion::Service::GetDefaultLogger(), nullptr, v1, "", true,
                                handler);
   EXPECT_FALSE(handler->GetNamespace(text));
   EXPECT_TRUE(handler->IsDisabled());
   const std::string second =
       static_cast<Ostra::EnvelopeHandlerImpl*>(handler.Get())->GetLogger()->GetName();
   // Checked first because the number is parsed below, and std::stoi throws on text without
   // digits. A first name ending in "SOAP-4" requires a second one ending in 5, so no other
   // handler may be created between the two.
   ASSERT_TRUE(std::regex_search(first, std::regex("SOAP-[0-9]+$"))) << first;
   EXPECT_EQ(std::stoi(second.substr(second.rfind('-') + 1)),
             std::stoi(first.substr(first.rfind('-') + 1)) + 1);

   // The null version is refused while the handler is being created, not at its first use.
   try {
      Ostra::CreateEnvelopeHandler(Pelion::Service::GetDefaultLogger(), nullptr, nullptr, "",
                                   handler);
      FAIL() << "a handler without version was made";
   } catch (const Pelion::InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : EnvelopeHandlerImpl: _version == null");
   }
}

} // namespace
