// Holder-of-key signing of a request the binding wrote, verified by xmlsec1; the pieces a
// signed envelope needs.
#include "ostra/RequestSigner.h"
#include "gen/ostratest/Ostratest.h"
#include "lib/ssl/ssl.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/RequestContext.h"
#include "ostra/SoapBinding.h"
#include "ostra/Version.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringReader.h"
#include "pelion/core/StringWriter.h"
#include "pelion/crypto/PrivateKey.h"
#include "pelion/soap/Reply.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Pelion::Ref;

// Checks that RequestSigner turns a request envelope into one whose signature an independent tool
// accepts, and that it refuses envelopes lacking a needed piece. Request builds the envelope from
// the security header and the serialized call, Sign passes it through the signer, and Verify hands
// the result to xmlsec1. What the header contains depends on the shared context, so a test must
// set the token or clear values before it calls Request. The assertion here is minimal; its ID is
// what the signature has to point at.
const char kAssertion[] = "<saml2:Assertion xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\""
                          " ID=\"_token-1\" Version=\"2.0\"><saml2:Issuer>sts</saml2:Issuer>"
                          "</saml2:Assertion>";

class RequestSignerTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      // Runs once for the suite, before SetUp reads the private key.
      SSLLoadSharedLibraries();
      publicKey = KelTest::TestCerts().dir + "/signer-public.pem";
      // Derives the public half of the test key, as xmlsec1 verifies with that alone. The openssl
      // tool must be installed; its error output is hidden, so a failure shows only as a non-zero
      // status.
      ASSERT_EQ(std::system(("openssl pkey -in " + KelTest::TestCerts().key + " -pubout -out " +
                             publicKey + " 2>/dev/null")
                                .c_str()),
                0);
   }

   void SetUp() override {
      Ostra::InitTypes();
      Pelion::Crypto::ReadPrivateKeyFile(KelTest::TestCerts().key, "", key);
      // Each test gets a fresh context, so a token set by one can't leak into the next.
      Ostra::CreateRequestContext(context);
      // Gives the context a value to send, which is what makes the envelope carry a Header even
      // without a token.
      context->SetValue("operationID", Ostra::Primitive<std::string>::Create("op-1").Get());
   }

   // The envelope of a Ping call as the stub adapter writes it.
   std::string Request(int times) {
      const Ostra::Version* version = Ostra::GetVersion("ostratest.version.v2");
      auto* widget = dynamic_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Ostratest::Widget>());
      Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
      const std::string& head = Pelion::Soap::GetEnvelopeHead();
      out->Write(head.data(), static_cast<int32_t>(head.size()));
      // Has to come between the envelope's start and the Body, where SOAP puts the Header. With
      // nothing to send in the context it writes no Header at all.
      Ostra::SoapBinding::WriteSecurityHeader(context.Get(), version, out.Get());
      // 15 is the length of the text: 14 characters for the tag and one for the line break.
      out->Write("<soapenv:Body>\n", 15);
      Ref<Ostra::SoapBinding> binding(
          new Ostra::SoapBinding(version, Pelion::Service::GetDefaultLogger(), ""));
      binding->SerializeRequest(widget->FindMethod("Ping").Get(),
                                Ostra::MoRef::Create(widget, "w-1").Get(),
                                {Ostra::Primitive<int>::Create(times)}, false, out.Get());
      // Closes the Body opened above and the Envelope opened by the head; without it the text
      // isn't well-formed XML.
      const std::string tail = "\n</soapenv:Body>\n</soapenv:Envelope>";
      out->Write(tail.data(), static_cast<int32_t>(tail.size()));
      return out->GetString();
   }

   std::string Sign(const std::string& envelope) {
      Ref<Pelion::StringReader> in;
      Pelion::NewStringReader(envelope, in);
      Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
      // The key is passed directly; the signer doesn't see the context, only the envelope text.
      signer->Sign(*in, key.Get(), *out);
      return out->GetString();
   }

   // xmlsec1's exit status, the ids being wsu:Id of Body and Timestamp.
   static int Verify(const std::string& xml) {
      // The process id keeps test processes that share the directory from overwriting each other's
      // file.
      const std::string path =
          KelTest::TestCerts().dir + "/request-" + std::to_string(getpid()) + ".xml";
      // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
      // file before xmlsec1 opens it.
      std::ofstream(path, std::ios::binary) << xml;
      // Without a schema xmlsec1 can't know which attributes are ids. Each --id-attr option names
      // one, so that "#body" and "#wssu-timestamp" can be resolved.
      const std::string command = "xmlsec1 --verify --pubkey-pem " + publicKey +
                                  " --id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body"
                                  " --id-attr:Id http://docs.oasis-open.org/wss/2004/01/"
                                  "oasis-200401-wss-wssecurity-utility-1.0.xsd:Timestamp '" +
                                  path + "' >/dev/null 2>&1";
      const int status = std::system(command.c_str());
      std::remove(path.c_str());
      // std::system returns a wait status, not the exit code itself. If the tool didn't exit
      // normally the result is -1, which can't pass for success.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }

   void UseToken(const std::string& assertion) {
      Ostra::RequestContext::AuthnInfo info;
      info.token = Ostra::CreateSamlToken(Ostra::SamlToken::kHolderOfKey, assertion);
      // The context refuses a holder-of-key token without a key, so both are set in one record.
      info.signingKey = key;
      context->SetAuthnInfo(info);
   }

   // Shared by all tests because it is written once per suite; inline lets it be defined inside
   // the class.
   static inline std::string publicKey;
   Ref<Pelion::Crypto::PrivateKey> key;
   Ref<Ostra::RequestContext> context;
   Ref<Ostra::RequestSigner> signer{new Ostra::RequestSigner()};
};

TEST_F(RequestSignerTest, ASignedRequestVerifiesAndPointsAtTheToken) {
   UseToken(kAssertion);
   const std::string signedText = Sign(Request(3));
   EXPECT_EQ(Verify(signedText), 0) << signedText;
   // Request writes the Timestamp without an id, as the cases further down rely on; the signer
   // adds the ids that its references point to.
   EXPECT_NE(signedText.find("wsu:Id=\"body\""), std::string::npos) << signedText;
   EXPECT_NE(signedText.find("<wsu:Timestamp wsu:Id=\"wssu-timestamp\">"), std::string::npos);
   EXPECT_NE(signedText.find("<ds:Reference URI=\"#wssu-timestamp\">"), std::string::npos);
   // Fixes the order of the references: the timestamp comes before the body.
   EXPECT_LT(signedText.find("URI=\"#wssu-timestamp\""), signedText.find("URI=\"#body\""));
   // The key identifier must carry the ID of the assertion, "_token-1", so the receiver can find
   // the token.
   EXPECT_NE(signedText.find("#SAMLID\">_token-1</wsse:KeyIdentifier>"), std::string::npos)
       << signedText;
   // The signature comes after the assertion and the timestamp.
   EXPECT_LT(signedText.find("</wsu:Timestamp>"), signedText.find("<ds:Signature"));
   EXPECT_LT(signedText.find("</ds:Signature></wsse:Security>"), signedText.find("<soapenv:Body"));

   std::string tampered = signedText;
   // "<times>" has 7 characters, so the offset lands on the digit. Changing 3 to 4 keeps the XML
   // well formed and alters only signed content, so verification must fail because of the digest.
   tampered[tampered.find("<times>3</times>") + 7] = '4';
   EXPECT_NE(Verify(tampered), 0);
}

TEST_F(RequestSignerTest, AnEmptyAssertionIdIsSignedWithAnEmptyKeyIdentifier) {
   std::string assertion = kAssertion;
   // Replaces the 8 characters of "_token-1" with nothing. The attribute stays, but empty, which
   // is accepted; a missing attribute is an error, as the next test shows.
   assertion.replace(assertion.find("_token-1"), 8, "");
   UseToken(assertion);
   const std::string signedText = Sign(Request(1));
   EXPECT_NE(signedText.find("#SAMLID\"></wsse:KeyIdentifier>"), std::string::npos) << signedText;
   EXPECT_EQ(Verify(signedText), 0) << signedText;
}

TEST_F(RequestSignerTest, EnvelopesWithoutTheSignedPiecesAreRefused) {
   // A key without a token produces no Security element, while operationID still produces a
   // Header.
   Ostra::RequestContext::AuthnInfo keyOnly;
   keyOnly.signingKey = key;
   context->SetAuthnInfo(keyOnly);
   // Must be built before ClearValues, since without operationID there would be no Header and
   // another error would come first.
   const std::string withoutSecurity = Request(1);
   // Removes operationID but keeps the authentication record. A key alone gives no reason for a
   // Header, so the next envelope has none.
   context->ClearValues();
   const std::string withoutHeader = Request(1);
   UseToken(kAssertion);
   const std::string complete = Request(1);
   // Cuts from the start of one text to the end of the other, both included: " ID=\"" and
   // "_token-1\"" together remove the whole attribute. The first text must occur in the envelope,
   // as erase throws for a position past the end.
   auto without = [&complete](const std::string& from, const std::string& to) {
      std::string text = complete;
      const size_t start = text.find(from);
      text.erase(start, text.find(to, start) + to.size() - start);
      return text;
   };
   struct Case {
      std::string envelope;
      const char* message;
   };
   // Each envelope lacks one piece, and the message must name that piece. The bare Envelope passes
   // the root check without a prefix and fails at the Header.
   const Case cases[] = {
       {"<Envelope/>", "Missing Header element"},
       {"<soapenv:Other xmlns:soapenv=\"s\"/>", "Missing Envelope element"},
       {withoutHeader, "Missing Header element"},
       {without("<soapenv:Body>", "</soapenv:Body>"), "Missing Body element"},
       {withoutSecurity, "Missing Security element"},
       {without("<wsu:Timestamp>", "</wsu:Timestamp>"), "Missing Timestamp element"},
       {without("<saml2:Assertion", "</saml2:Assertion>"), "Missing Assertion element"},
       {without(" ID=\"", "_token-1\""), "Missing Assertion ID attribute"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      Ref<Pelion::StringReader> in;
      Pelion::NewStringReader(c.envelope, in);
      Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
      try {
         signer->Sign(*in, key.Get(), *out);
         ADD_FAILURE() << c.envelope;
      } catch (const Pelion::InvalidArgumentException& e) {
         // "Invalid argument : " is put in front by the exception type; the table holds only the
         // signer's own part.
         EXPECT_EQ(std::string(e.what()), std::string("Invalid argument : ") + c.message);
      }
      // A refused envelope must leave no output, so nothing may be written before all the pieces
      // are found.
      EXPECT_EQ(out->GetString(), "");
   }
}

} // namespace
