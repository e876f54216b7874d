// The request context with its own lock.
#include "ostra/RequestContextImpl.h"

#include "ostra/Any.h"
#include "pelion/core/Exception.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/crypto/PrivateKey.h"

namespace Ostra {

using Pelion::System::MutexLocker;

namespace {

class FixedSamlToken final : public SamlToken {
public:
   FixedSamlToken(int32_t kind, const std::string& xml) : kind(kind), xml(xml) {}
   int32_t GetConfirmationKind() const override { return kind; }
   const std::string& GetXml() const override { return xml; }

private:
   const int32_t kind;
   const std::string xml;
};

} // namespace

std::shared_ptr<const SamlToken> CreateSamlToken(int32_t confirmationKind, const std::string& xml) {
   return std::make_shared<FixedSamlToken>(confirmationKind, xml);
}

RequestContext::AuthnInfo::AuthnInfo() = default;
RequestContext::AuthnInfo::AuthnInfo(const AuthnInfo& other) = default;
RequestContext::AuthnInfo& RequestContext::AuthnInfo::operator=(const AuthnInfo& other) = default;
RequestContext::AuthnInfo::~AuthnInfo() = default;

RequestContextImpl::RequestContextImpl(const RequestContextImpl& other)
    : RequestContext(), LockableObjectImpl() {
   MutexLocker hold(other);
   values = other.values;
   userAgent = other.userAgent;
   clientHeader = other.clientHeader;
   authnInfo = other.authnInfo;
}

void RequestContextImpl::GetValue(const std::string& key, Pelion::Ref<Any>& out) const {
   MutexLocker hold(*this);
   GetValueUnlocked(key, out);
}

void RequestContextImpl::GetValueUnlocked(const std::string& key, Pelion::Ref<Any>& out) const {
   auto found = values.find(key);
   out = found == values.end() ? nullptr : found->second.Get();
}

void RequestContextImpl::SetValue(const std::string& key, Any* value) {
   MutexLocker hold(*this);
   SetValueUnlocked(key, value);
}

void RequestContextImpl::SetValueUnlocked(const std::string& key, Any* value) {
   auto found = values.find(key);
   if (found == values.end()) {
      if (value != nullptr) {
         values.emplace(key, value);
      }
   } else if (value == nullptr) {
      values.erase(found);
   } else {
      throw Pelion::AlreadyExistsException();
   }
}

void RequestContextImpl::GetKeys(std::set<std::string>& out) const {
   MutexLocker hold(*this);
   GetKeysUnlocked(out);
}

void RequestContextImpl::GetKeysUnlocked(std::set<std::string>& out) const {
   for (const auto& entry : values) {
      out.insert(entry.first);
   }
}

void RequestContextImpl::SetUserAgent(const std::string& text) {
   MutexLocker hold(*this);
   userAgent = text;
}

std::string RequestContextImpl::GetUserAgent() const {
   MutexLocker hold(*this);
   return userAgent;
}

void RequestContextImpl::SetClientHeader(const std::string& text) {
   MutexLocker hold(*this);
   clientHeader = text;
}

std::string RequestContextImpl::GetClientHeader() const {
   MutexLocker hold(*this);
   return clientHeader;
}

void RequestContextImpl::SetAuthnInfo(const AuthnInfo& info) {
   MutexLocker hold(*this);
   SetAuthnInfoUnlocked(info);
}

void RequestContextImpl::SetAuthnInfoUnlocked(const AuthnInfo& info) {
   if (info.token && info.token->GetConfirmationKind() == SamlToken::kHolderOfKey &&
       !info.signingKey) {
      throw Pelion::InvalidArgumentException(
          "Incomplete AuthnInfo: a Signing Key must be provided with Holder-of-Key tokens");
   }
   authnInfo = info;
}

RequestContext::AuthnInfo RequestContextImpl::GetAuthnInfo() const {
   MutexLocker hold(*this);
   return authnInfo;
}

const RequestContext::AuthnInfo& RequestContextImpl::GetAuthnInfoUnlocked() const {
   return authnInfo;
}

void RequestContextImpl::Merge(const RequestContext* other,
                               Pelion::Ref<RequestContext>& out) const {
   const auto* otherImpl = dynamic_cast<const RequestContextImpl*>(other);
   if (otherImpl == nullptr) {
      Pelion::TypeMismatchException::Throw(typeid(RequestContextImpl),
                                           other == nullptr ? typeid(nullptr) : typeid(*other));
   }
   Pelion::Ref<RequestContextImpl> copy(new RequestContextImpl(*otherImpl));
   out = copy.Get();
   MutexLocker hold(*this);
   for (const auto& entry : values) {
      copy->SetValue(entry.first, nullptr);
      copy->SetValue(entry.first, entry.second.Get());
   }
   if (!userAgent.empty()) {
      copy->SetUserAgent(userAgent);
   }
   if (!clientHeader.empty()) {
      copy->SetClientHeader(clientHeader);
   }
   if (authnInfo.token) {
      copy->SetAuthnInfo(authnInfo);
   }
}

void RequestContextImpl::ClearValues() {
   MutexLocker hold(*this);
   values.clear();
}

void CreateRequestContext(Pelion::Ref<RequestContext>& out) {
   out = new RequestContextImpl();
}

} // namespace Ostra
