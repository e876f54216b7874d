// Signatures over a SOAP request as the request signer builds them, verified by xmlsec1 with
// the public half of the test key; the structure; refused algorithms, keys and references.
#include "pelion/xml/security/SecuritySignature.h"

#include "lib/ssl/ssl.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/crypto/Certificate.h"
#include "pelion/crypto/PrivateKey.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/TextNode.h"
#include "pelion/xml/security/SecurityAlgorithms.h"
#include "pelion/xml/security/SecurityCanonicalizer.h"
#include "pelion/xml/test/XmlTestSupport.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace Pelion::Xml::Security {
namespace {

using TestSupport::Compact;
using TestSupport::ParseText;

// Builds a SOAP request, signs it through the public Signature interface and has the external
// xmlsec1 tool judge the result, so the digests and canonical bytes are checked by a second
// implementation. SignEnvelope performs the whole signing sequence on parsed text, and Verify runs
// the tool on what it returns. Other tests compare the built elements directly or expect
// particular exceptions. The fixture loads the TLS library and makes the key files once for the
// suite, before a test reads a key.
constexpr const char* kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

// A request as the SOAP binding writes it for a call with a token and a signing key.
std::string Envelope(const std::string& assertionAttributes, const std::string& body) {
   // The assertion attributes go straight after a quoted value, so a non-empty argument must begin
   // with a space. The line feeds around the body text are inside soapenv:Body and therefore part
   // of what is digested.
   return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
          "<soapenv:Envelope xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"\n"
          " xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
          " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n"
          " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
          "<soapenv:Header>\n"
          "<operationID>op-1</operationID>"
          "<wsse:Security"
          " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
          "oasis-200401-wss-wssecurity-secext-1.0.xsd\""
          " xmlns:wsse11=\"http://docs.oasis-open.org/wss/oasis-wss-wssecurity-secext-1.1.xsd\""
          " xmlns:wsu=\"" +
          kUtilityNamespace +
          "\">"
          "<saml2:Assertion xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\"" +
          assertionAttributes +
          " Version=\"2.0\"><saml2:Issuer>sts &amp; co</saml2:Issuer></saml2:Assertion>"
          "<wsu:Timestamp><wsu:Created>2026-12-27T02:00:00.000Z</wsu:Created>"
          "<wsu:Expires>2026-12-27T02:01:00.000Z</wsu:Expires></wsu:Timestamp>"
          "</wsse:Security>"
          "\n</soapenv:Header>\n"
          "<soapenv:Body>\n" +
          body +
          "\n</soapenv:Body>\n"
          "</soapenv:Envelope>";
}

// The xsi prefix is declared on the Envelope, outside the signed Body, so the canonical form has
// to fetch that declaration from an ancestor. The escaped "<" takes escaping through the digest
// too.
const std::string kBody = "<RetrieveContent xmlns=\"urn:tovan25\"><_this type=\"Folder\" "
                          "xsi:type=\"ManagedObjectReference\">group-d1</_this>"
                          "<name>a &lt; b</name></RetrieveContent>";

ElementNode* Child(const Node* parent, const char* localName) {
   ElementNode* child = parent->FindChildElement(localName);
   EXPECT_NE(child, nullptr) << localName;
   return child;
}

// The request signer's steps over a parsed envelope, written back as text.
std::string SignEnvelope(const std::string& text, const Crypto::PrivateKey* key,
                         const std::string& prefix = "ds") {
   const Ref<Document> document = ParseText(text);
   ElementNode* root = document->GetRootElement();
   ElementNode* header = Child(root, "Header");
   ElementNode* body = Child(root, "Body");
   // The envelope declares wsu on Security, which is not an ancestor of Body. Without a
   // declaration here the wsu:Id below would have no namespace, and the "#body" reference could
   // not be resolved. Timestamp sits inside Security and needs none of its own.
   body->SetAttribute("xmlns:wsu", kUtilityNamespace);
   body->SetAttribute("wsu:Id", "body");
   ElementNode* security = Child(header, "Security");
   Child(security, "Timestamp")->SetAttribute("wsu:Id", "wssu-timestamp");
   std::string assertionId;
   Child(security, "Assertion")->GetAttribute("ID", assertionId);

   Ref<Signature> signature;
   CreateSignature(root, kExclusiveC14N, kRsaSha256, prefix, signature);
   // These ids must equal the wsu:Id values set above, since signing looks the elements up by
   // them. The transform is added through the returned reference, not passed in the call.
   for (const char* uri : {"#wssu-timestamp", "#body"}) {
      Ref<SignatureReference> reference;
      signature->AddReference(uri, kSha1, nullptr, reference);
      reference->AddTransform(kExclusiveC14N);
   }
   // Placed before Sign, as the interface asks. Neither Timestamp nor Body contains Security, so
   // inserting the signature there, and its KeyInfo afterwards, leaves the digested elements
   // unchanged.
   security->AppendChildElement(signature->GetElement());

   Ref<ElementNode> tokenReference;
   CreateElementNode("wsse", "SecurityTokenReference", tokenReference);
   // The wsse and wsse11 prefixes have no declaration on these new elements; they get it from
   // Security once KeyInfo hangs below it.
   tokenReference->SetAttribute("wsse11:TokenType", "http://docs.oasis-open.org/wss/"
                                                    "oasis-wss-saml-token-profile-1.1#SAMLV2.0");
   Ref<ElementNode> keyIdentifier;
   CreateElementNode("wsse", "KeyIdentifier", keyIdentifier);
   keyIdentifier->SetAttribute("ValueType", "http://docs.oasis-open.org/wss/"
                                            "oasis-wss-saml-token-profile-1.1#SAMLID");
   Ref<TextNode> idText;
   CreateTextNode(idText);
   // Names the assertion as the holder of the key by repeating its ID. An empty ID still gives a
   // text node, with empty text.
   idText->SetText(assertionId);
   keyIdentifier->AppendChildText(idText.Get());
   tokenReference->AppendChildElement(keyIdentifier.Get());
   signature->SetKeyInfo(tokenReference.Get());

   signature->Sign(key);
   return Compact(*document);
}

class SecuritySignatureTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      // Comes before the other steps because the digest, signature and key functions need the
      // library loaded.
      SSLLoadSharedLibraries();
      const KelTest::SslTestCerts& certs = KelTest::TestCerts();
      publicKey = certs.dir + "/signing-public.pem";
      ecKey = certs.dir + "/signing-ec.key";
      // The verifier gets just the public half, derived from the same private key file that SetUp
      // reads.
      ASSERT_EQ(std::system(("openssl pkey -in " + certs.key + " -pubout -out " + publicKey +
                             " 2>/dev/null")
                                .c_str()),
                0);
      // An elliptic-curve key, well formed but of a type RsaSigningKey refuses; SignFailures uses
      // it.
      ASSERT_EQ(
          std::system(("openssl ecparam -name prime256v1 -genkey -noout -out " + ecKey).c_str()),
          0);
   }

   void SetUp() override { Crypto::ReadPrivateKeyFile(KelTest::TestCerts().key, "", key); }

   // xmlsec1's exit status for the text, the ids being wsu:Id of Body and Timestamp.
   static int Verify(const std::string& xml) {
      // The process id in the name keeps test processes running side by side from overwriting each
      // other's file.
      const std::string path =
          KelTest::TestCerts().dir + "/signed-" + std::to_string(getpid()) + ".xml";
      {
         // The inner scope closes the stream, so the text is flushed to disk before xmlsec1 opens
         // the file.
         std::ofstream file(path, std::ios::binary);
         file << xml;
      }
      // Nothing in the document marks wsu:Id as an XML ID, so xmlsec1 has to be told for each
      // signed element, by namespace and name, which attribute carries it. Otherwise it could not
      // resolve "#body" or "#wssu-timestamp".
      const std::string command = std::string("xmlsec1 --verify --pubkey-pem ") + publicKey +
                                  " --id-attr:Id " + kEnvelopeNamespace + ":Body" +
                                  " --id-attr:Id " + kUtilityNamespace + ":Timestamp '" + path +
                                  "' >/dev/null 2>&1";
      const int status = std::system(command.c_str());
      std::remove(path.c_str());
      // A command that did not exit normally has no exit status; -1 keeps it apart from the 0 that
      // means verified.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }

   static inline std::string publicKey;
   static inline std::string ecKey;
   Ref<Crypto::PrivateKey> key;
};

TEST_F(SecuritySignatureTest, SignedEnvelopeVerifiesWithXmlsec1) {
   // The empty prefix takes the other branch of the namespace declaration: a plain xmlns on
   // Signature, with unprefixed elements under it.
   for (const char* prefix : {"ds", ""}) {
      SCOPED_TRACE(prefix);
      const std::string signedText =
          SignEnvelope(Envelope(" ID=\"_a1\"", kBody), key.Get(), prefix);
      EXPECT_EQ(Verify(signedText), 0) << signedText;
      // Successful signing must leave no entries in the TLS error queue either, where later calls
      // could mistake them for their own.
      EXPECT_EQ(ERR_peek_error(), 0UL);

      // One byte changed in each signed element breaks the signature.
      for (const char* from : {"group-d1", "02:01:00"}) {
         SCOPED_TRACE(from);
         std::string tampered = signedText;
         const size_t at = tampered.find(from);
         ASSERT_NE(at, std::string::npos);
         // Flipping the lowest bit turns "g" into "f" and "0" into "1". The text stays well-formed
         // XML, so the refusal comes from the digest and not from the parser.
         tampered[at] ^= 1;
         EXPECT_NE(Verify(tampered), 0);
      }
   }
}

TEST_F(SecuritySignatureTest, EmptyAssertionIdSignsEmptyKeyIdentifier) {
   const std::string signedText = SignEnvelope(Envelope(" ID=\"\"", kBody), key.Get());
   EXPECT_NE(signedText.find("<wsse:KeyIdentifier ValueType="), std::string::npos);
   // The empty text node counts as content, so the element is expected as a start and an end tag,
   // not in the short "/>" form.
   EXPECT_NE(signedText.find("SAMLID\"></wsse:KeyIdentifier>"), std::string::npos);
   EXPECT_EQ(Verify(signedText), 0) << signedText;
}

TEST_F(SecuritySignatureTest, BuildsTheElementsInSchemaOrder) {
   Ref<ElementNode> root;
   CreateElementNode("", "r", root);
   Ref<Signature> signature;
   CreateSignature(root.Get(), kExclusiveC14N, kRsaSha256, "ds", signature);
   Ref<SignatureReference> reference;
   const std::vector<std::string> transforms{kExclusiveC14N};
   // Covers both ways to give transforms: this reference gets its list at once, the next one gets
   // none until AddTransform below. Reusing the variable drops the caller's hold on "#a", which
   // the signature keeps.
   signature->AddReference("#a", kSha1, &transforms, reference);
   signature->AddReference("#b", kSha1, nullptr, reference);
   Ref<ElementNode> first;
   CreateElementNode("", "first", first);
   signature->SetKeyInfo(first.Get());
   Ref<ElementNode> second;
   CreateElementNode("", "second", second);
   // Replaces the first element; the expected text below has just "second" inside KeyInfo.
   signature->SetKeyInfo(second.Get());
   // DigestMethod and DigestValue of "#b" exist by now, so this shows that a late Transforms is
   // inserted before them and not appended.
   reference->AddTransform(kExclusiveC14N);

   // The canonical form fixes attribute order and writes empty elements as tag pairs, which gives
   // one exact text to compare. DigestValue and SignatureValue are empty in it because Sign has
   // not run.
   std::string canonical;
   CanonicalizeExclusive(*signature->GetElement(), canonical);
   const std::string c14n = std::string(" Algorithm=\"") + kExclusiveC14N + "\"";
   const std::string sha1 = std::string("<ds:DigestMethod Algorithm=\"") + kSha1 +
                            "\"></ds:DigestMethod><ds:DigestValue></ds:DigestValue>";
   EXPECT_EQ(canonical, std::string("<ds:Signature xmlns:ds=\"") + kSignatureNamespace +
                            "\"><ds:SignedInfo><ds:CanonicalizationMethod" + c14n +
                            "></ds:CanonicalizationMethod><ds:SignatureMethod Algorithm=\"" +
                            kRsaSha256 +
                            "\"></ds:SignatureMethod>"
                            "<ds:Reference URI=\"#a\"><ds:Transforms><ds:Transform" +
                            c14n + "></ds:Transform></ds:Transforms>" + sha1 +
                            "</ds:Reference>"
                            "<ds:Reference URI=\"#b\"><ds:Transforms><ds:Transform" +
                            c14n + "></ds:Transform></ds:Transforms>" + sha1 +
                            "</ds:Reference></ds:SignedInfo><ds:SignatureValue></ds:SignatureValue>"
                            "<ds:KeyInfo><second></second></ds:KeyInfo></ds:Signature>");
   // The context element serves for finding targets; creating a signature does not attach it
   // there.
   EXPECT_EQ(signature->GetElement()->GetParent(), nullptr);
}

TEST_F(SecuritySignatureTest, RefusesUnknownAlgorithmsAndUris) {
   Ref<ElementNode> root;
   CreateElementNode("", "r", root);
   // Both are genuine identifiers from the XML signature standards, so they are refused for not
   // being supported here, not for being malformed.
   const std::string inclusive = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
   const std::string rsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
   Ref<Signature> signature;
   EXPECT_THROW(CreateSignature(root.Get(), inclusive, kRsaSha256, "ds", signature),
                InvalidArgumentException);
   EXPECT_THROW(CreateSignature(root.Get(), kExclusiveC14N, rsaSha1, "ds", signature),
                InvalidArgumentException);
   EXPECT_THROW(CreateSignature(nullptr, kExclusiveC14N, kRsaSha256, "ds", signature),
                InvalidArgumentException);
   // None of the three refused calls may have assigned the output.
   EXPECT_FALSE(signature);

   CreateSignature(root.Get(), kExclusiveC14N, kRsaSha256, "ds", signature);
   const std::string before = Compact(*signature->GetElement());
   // The valid transform comes first, so the refusal has to come from the second entry.
   const std::vector<std::string> badTransforms{kExclusiveC14N, inclusive};
   struct Case {
      const char* uri;
      std::string digest;
      const std::vector<std::string>* transforms;
   };
   // The first two cases have a good URI and fail on an algorithm. Of the last three, the empty
   // string and "#" are too short, and the full URL has a fragment but does not begin with "#".
   const Case cases[] = {
       {"#a", "http://www.w3.org/2001/04/xmlenc#sha256", nullptr},
       {"#a", kSha1, &badTransforms},
       {"", kSha1, nullptr},
       {"#", kSha1, nullptr},
       {"http://example.test/doc#a", kSha1, nullptr},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.uri);
      Ref<SignatureReference> reference;
      EXPECT_THROW(signature->AddReference(c.uri, c.digest, c.transforms, reference),
                   InvalidArgumentException);
      EXPECT_FALSE(reference);
   }
   Ref<SignatureReference> reference;
   signature->AddReference("#a", kSha1, nullptr, reference);
   const std::string withReference = Compact(*signature->GetElement());
   EXPECT_THROW(reference->AddTransform(inclusive), InvalidArgumentException);
   // A refused transform must not leave an empty Transforms element behind.
   EXPECT_EQ(Compact(*signature->GetElement()), withReference);
   EXPECT_NE(before, withReference);
}

// Holds a key that cannot sign: the public half taken from a certificate.
class PublicOnlyKey : public Crypto::PrivateKey, public ObjectImpl {
public:
   explicit PublicOnlyKey(EVP_PKEY* key) : key(key) {}
   EVP_PKEY* GetHandle() const override { return key; }

protected:
   // X509_get_pubkey returns a reference the caller has to free, and this object takes it over.
   ~PublicOnlyKey() override { EVP_PKEY_free(key); }

private:
   EVP_PKEY* key;
};

TEST_F(SecuritySignatureTest, SignFailures) {
   Ref<Crypto::PrivateKey> ecPrivate;
   Crypto::ReadPrivateKeyFile(ecKey, "", ecPrivate);
   Ref<Crypto::Certificate> certificate;
   Crypto::ReadCertificateFile(KelTest::TestCerts().server, "", certificate);
   // This key passes the RSA type check, since a public key has an RSA form too. Signing then
   // fails inside the library, which is why its expected message differs from the other two.
   const Ref<Crypto::PrivateKey> publicOnly =
       new PublicOnlyKey(X509_get_pubkey(certificate->GetHandle()));

   struct Case {
      const char* name;
      const Crypto::PrivateKey* key;
      const char* message;
   };
   const Case cases[] = {
       {"no key", nullptr, "Invalid or unsupported private key"},
       {"EC key", ecPrivate.Get(), "Invalid or unsupported private key"},
       {"public key only", publicOnly.Get(), "Signing operation failed"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      try {
         SignEnvelope(Envelope(" ID=\"_a1\"", kBody), c.key);
         ADD_FAILURE() << "signed";
      } catch (const SignatureException& e) {
         EXPECT_STREQ(e.what(), c.message);
      }
      // Holds on both failure paths: the type check clears the queue after a key of another type,
      // and Fail clears it before throwing.
      EXPECT_EQ(ERR_peek_error(), 0UL);
   }
}

TEST_F(SecuritySignatureTest, RefusesReferencesItCannotDigest) {
   // Both prefixes are declared on the root, and x:Id differs from wsu:Id by namespace alone, so a
   // lookup by local name would wrongly accept "#other".
   const Ref<Document> document =
       ParseText(std::string("<r xmlns:wsu=\"") + kUtilityNamespace +
                 "\" xmlns:x=\"urn:other\"><a wsu:Id=\"twice\"/><b wsu:Id=\"twice\"/>"
                 "<c x:Id=\"other\"/><d wsu:Id=\"bare\"/></r>");
   struct Case {
      const char* uri;
      bool withTransform;
   };
   const Case cases[] = {
       {"#missing", true}, // no such element
       {"#twice", true},   // ambiguous
       {"#other", true},   // an Id of another namespace does not count
       {"#bare", false},   // without a transform the digest would need another form
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.uri);
      Ref<Signature> signature;
      CreateSignature(document->GetRootElement(), kExclusiveC14N, kRsaSha256, "ds", signature);
      Ref<SignatureReference> reference;
      // A missing or ambiguous target is no error yet; the id is looked up when signing.
      signature->AddReference(c.uri, kSha1, nullptr, reference);
      if (c.withTransform) {
         reference->AddTransform(kExclusiveC14N);
      }
      // The key is a usable one, so Sign gets past the key check and the exception comes from the
      // reference. A key problem would show as SignatureException instead.
      EXPECT_THROW(signature->Sign(key.Get()), InvalidArgumentException);
   }
}

} // namespace
} // namespace Pelion::Xml::Security
