// Request contexts: named values, merging, and the authentication record's check.
#include "ostra/Primitive.h"
#include "ostra/RequestContextImpl.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/crypto/PrivateKey.h"

#include <gtest/gtest.h>

namespace {

using Ostra::Any;
using Ostra::Primitive;
using Ostra::RequestContext;
using Ostra::SamlToken;
using Pelion::Ref;

class FakeKey : public Pelion::Crypto::PrivateKey, public Pelion::ObjectImpl {
public:
   EVP_PKEY* GetHandle() const override { return nullptr; }
};

Ref<RequestContext> NewContext() {
   Ref<RequestContext> context;
   Ostra::CreateRequestContext(context);
   return context;
}

std::string Text(const RequestContext& context, const std::string& key) {
   Ref<Any> value;
   context.GetValue(key, value);
   return value ? static_cast<Primitive<std::string>*>(value.Get())->GetValue() : "<none>";
}

TEST(RequestContextTest, ValuesAreSetOnceRemovedByNullAndKeysAreAdded) {
   Ref<RequestContext> context = NewContext();
   // The Ref made here ends with the statement, so the context must hold its own reference to the
   // value.
   context->SetValue("operationID", Primitive<std::string>::Create("op-1").Get());
   try {
      context->SetValue("operationID", Primitive<std::string>::Create("op-2").Get());
      FAIL() << "a second value was taken";
   } catch (const Pelion::AlreadyExistsException& e) {
      EXPECT_STREQ(e.what(), "Already Exists");
   }
   // The refused call must leave the first value in place.
   EXPECT_EQ(Text(*context, "operationID"), "op-1");
   // Null removes the entry. Only after that is a new value for the same key accepted; this is how
   // a value gets replaced.
   context->SetValue("operationID", nullptr);
   context->SetValue("operationID", Primitive<std::string>::Create("op-2").Get());
   EXPECT_EQ(Text(*context, "operationID"), "op-2");
   // Removing a key that isn't there neither throws nor creates an empty entry.
   context->SetValue("absent", nullptr);
   EXPECT_EQ(Text(*context, "absent"), "<none>");

   context->SetValue("b", Primitive<std::string>::Create("x").Get());
   context->SetValue("a", Primitive<std::string>::Create("y").Get());
   // The set starts with a key the context holds as well; it must appear once in the result.
   std::set<std::string> keys{"a"};
   context->GetKeys(keys);
   EXPECT_EQ(keys, (std::set<std::string>{"a", "b", "operationID"}));
}

TEST(RequestContextTest, HolderOfKeyTokensNeedASigningKey) {
   Ref<RequestContext> context = NewContext();
   RequestContext::AuthnInfo holderOfKey;
   // The token is set but signingKey stays null, which is the combination the context refuses.
   holderOfKey.token = Ostra::CreateSamlToken(SamlToken::kHolderOfKey, "<saml/>");
   try {
      context->SetAuthnInfo(holderOfKey);
      FAIL() << "a holder-of-key token without key was taken";
   } catch (const Pelion::InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : Incomplete AuthnInfo: a Signing Key must be "
                             "provided with Holder-of-Key tokens");
   }
   // The record is checked before it is stored, so after the refusal the context still has no
   // token.
   EXPECT_FALSE(context->GetAuthnInfo().token);

   RequestContext::AuthnInfo bearer;
   // The rule about keys is tied to kHolderOfKey; a token of type 2 is taken without one.
   bearer.token = Ostra::CreateSamlToken(2, "<bearer/>");
   context->SetAuthnInfo(bearer);
   EXPECT_EQ(context->GetAuthnInfo().token, bearer.token);

   holderOfKey.signingKey = new FakeKey();
   holderOfKey.lifetime = 300;
   // Unlike SetValue, this overwrites: the record with the key takes the place of the bearer
   // record without being cleared first.
   context->SetAuthnInfo(holderOfKey);
   // The record comes back by value, but its token and key are references to the same objects that
   // were passed in.
   RequestContext::AuthnInfo stored = context->GetAuthnInfo();
   EXPECT_EQ(stored.token, holderOfKey.token);
   EXPECT_EQ(stored.signingKey.Get(), holderOfKey.signingKey.Get());
   EXPECT_EQ(stored.lifetime, 300);
}

TEST(RequestContextTest, MergeLetsThisContextsDataWinOverTheOthers) {
   Ref<RequestContext> stub = NewContext();
   stub->SetValue("operationID", Primitive<std::string>::Create("stub-op").Get());
   stub->SetValue("stubOnly", Primitive<std::string>::Create("s").Get());
   stub->SetUserAgent("stub agent");
   stub->SetClientHeader("stub client");
   RequestContext::AuthnInfo bearer;
   bearer.token = Ostra::CreateSamlToken(2, "<bearer/>");
   stub->SetAuthnInfo(bearer);

   // Sets only a value and the client header. What it leaves out, such as the user agent, must
   // come from the stub's context.
   Ref<RequestContext> thread = NewContext();
   thread->SetValue("operationID", Primitive<std::string>::Create("thread-op").Get());
   thread->SetClientHeader("thread client");

   Ref<RequestContext> merged;
   // The receiver's data wins and the argument fills the gaps. Swapping the two would give
   // "stub-op" for operationID.
   thread->Merge(stub.Get(), merged);
   EXPECT_EQ(Text(*merged, "operationID"), "thread-op");
   EXPECT_EQ(Text(*merged, "stubOnly"), "s");
   EXPECT_EQ(merged->GetUserAgent(), "stub agent");
   EXPECT_EQ(merged->GetClientHeader(), "thread client");
   // The thread's context has no token yet, so the stub's record is taken over.
   EXPECT_EQ(merged->GetAuthnInfo().token, bearer.token);
   // Neither side changed.
   EXPECT_EQ(Text(*stub, "operationID"), "stub-op");
   EXPECT_EQ(stub->GetClientHeader(), "stub client");

   RequestContext::AuthnInfo other;
   other.token = Ostra::CreateSamlToken(3, "<other/>");
   thread->SetAuthnInfo(other);
   // merged still holds the first result and receives a new one. Now that both sides have a token,
   // the receiver's is used.
   thread->Merge(stub.Get(), merged);
   EXPECT_EQ(merged->GetAuthnInfo().token, other.token);
}

TEST(RequestContextTest, MergeRefusesAnotherImplementation) {
   // Another implementation of the interface with empty bodies. It exists only to be handed to
   // Merge, which must recognise that it isn't its own kind.
   class Foreign : public RequestContext, public Pelion::System::LockableObjectImpl {
   public:
      void GetValue(const std::string&, Ref<Any>&) const override {}
      void GetValueUnlocked(const std::string&, Ref<Any>&) const override {}
      void SetValue(const std::string&, Any*) override {}
      void GetKeys(std::set<std::string>&) const override {}
      void GetKeysUnlocked(std::set<std::string>&) const override {}
      void SetUserAgent(const std::string&) override {}
      std::string GetUserAgent() const override { return {}; }
      void SetClientHeader(const std::string&) override {}
      std::string GetClientHeader() const override { return {}; }
      void SetAuthnInfo(const AuthnInfo&) override {}
      AuthnInfo GetAuthnInfo() const override { return {}; }
      // Returns a reference, so it needs the member info to refer to; a local record would be gone
      // once the call returned.
      const AuthnInfo& GetAuthnInfoUnlocked() const override { return info; }
      void Merge(const RequestContext*, Ref<RequestContext>&) const override {}
      void ClearValues() override {}
      AuthnInfo info;
   };
   Ref<RequestContext> foreign(new Foreign());
   Ref<RequestContext> merged;
   EXPECT_THROW(NewContext()->Merge(foreign.Get(), merged), Pelion::TypeMismatchException);
}

TEST(RequestContextTest, ClearValuesKeepsTextsAndAuthentication) {
   Ref<RequestContext> context = NewContext();
   context->SetValue("k", Primitive<std::string>::Create("v").Get());
   context->SetUserAgent("agent");
   context->SetClientHeader("client");
   RequestContext::AuthnInfo bearer;
   bearer.token = Ostra::CreateSamlToken(2, "<bearer/>");
   context->SetAuthnInfo(bearer);
   // Clears the named values only. A context cleared for further use keeps its user agent, client
   // header and authentication record.
   context->ClearValues();
   std::set<std::string> keys;
   context->GetKeys(keys);
   EXPECT_TRUE(keys.empty());
   EXPECT_EQ(context->GetUserAgent(), "agent");
   EXPECT_EQ(context->GetClientHeader(), "client");
   EXPECT_EQ(context->GetAuthnInfo().token, bearer.token);
}

} // namespace
