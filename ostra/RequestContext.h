// The out-of-band data of one SOAP call: header values, user agent, client header and the
// SAML authentication information.
#pragma once

#include "pelion/core/LockableObject.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace Pelion::Crypto {
class PrivateKey;
}

namespace Ostra {

class Any;

// A SAML token as the runtime uses it: how its subject is confirmed and its whole XML text.
class SamlToken {
public:
   // The confirmation kind of a holder-of-key token.
   static constexpr int32_t kHolderOfKey = 1;

   virtual ~SamlToken() = default;
   virtual int32_t GetConfirmationKind() const = 0;
   // The assertion, written unchanged into the security header.
   virtual const std::string& GetXml() const = 0;
};

// A token over a fixed text.
std::shared_ptr<const SamlToken> CreateSamlToken(int32_t confirmationKind, const std::string& xml);

// Every operation but the three "Unlocked" ones takes the context's lock; those are for a
// caller that holds it already.
class RequestContext : public virtual Pelion::System::LockableObject {
public:
   struct AuthnInfo {
      AuthnInfo();
      AuthnInfo(const AuthnInfo& other);
      AuthnInfo& operator=(const AuthnInfo& other);
      ~AuthnInfo();

      std::shared_ptr<const SamlToken> token;
      // Required with a holder-of-key token.
      Pelion::Ref<Pelion::Crypto::PrivateKey> signingKey;
      // Validity of the request timestamp in seconds; 0 is 60.
      int64_t lifetime = 0;
   };

   virtual void GetValue(const std::string& key, Pelion::Ref<Any>& out) const = 0;
   virtual void GetValueUnlocked(const std::string& key, Pelion::Ref<Any>& out) const = 0;
   // Inserts a new key, removes one for a null value; AlreadyExistsException "Already Exists"
   // for a present key and a non-null value (replacing takes a null first).
   virtual void SetValue(const std::string& key, Any* value) = 0;
   // Adds the keys to `out`, keeping what it held.
   virtual void GetKeys(std::set<std::string>& out) const = 0;
   virtual void GetKeysUnlocked(std::set<std::string>& out) const = 0;
   virtual void SetUserAgent(const std::string& text) = 0;
   virtual std::string GetUserAgent() const = 0;
   virtual void SetClientHeader(const std::string& text) = 0;
   virtual std::string GetClientHeader() const = 0;
   // InvalidArgumentException for a holder-of-key token without a signing key.
   virtual void SetAuthnInfo(const AuthnInfo& info) = 0;
   virtual AuthnInfo GetAuthnInfo() const = 0;
   virtual const AuthnInfo& GetAuthnInfoUnlocked() const = 0;
   // A new context: a copy of `other` with this context's values, non-empty texts and token
   // on top. TypeMismatchException when `other` is of another implementation.
   virtual void Merge(const RequestContext* other, Pelion::Ref<RequestContext>& out) const = 0;
   // Removes the named values only.
   virtual void ClearValues() = 0;
};

void CreateRequestContext(Pelion::Ref<RequestContext>& out);

} // namespace Ostra
