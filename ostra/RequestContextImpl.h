// The request context with its own lock.
#pragma once

#include "ostra/RequestContext.h"
#include "pelion/core/LockableObjectImpl.h"

#include <map>

namespace Ostra {

class RequestContextImpl : public RequestContext, public Pelion::System::LockableObjectImpl {
public:
   RequestContextImpl() = default;
   // Copies under `other`'s lock; the values are shared, not cloned.
   RequestContextImpl(const RequestContextImpl& other);

   void GetValue(const std::string& key, Pelion::Ref<Any>& out) const override;
   void GetValueUnlocked(const std::string& key, Pelion::Ref<Any>& out) const override;
   void SetValue(const std::string& key, Any* value) override;
   void GetKeys(std::set<std::string>& out) const override;
   void GetKeysUnlocked(std::set<std::string>& out) const override;
   void SetUserAgent(const std::string& text) override;
   std::string GetUserAgent() const override;
   void SetClientHeader(const std::string& text) override;
   std::string GetClientHeader() const override;
   void SetAuthnInfo(const AuthnInfo& info) override;
   AuthnInfo GetAuthnInfo() const override;
   const AuthnInfo& GetAuthnInfoUnlocked() const override;
   void Merge(const RequestContext* other, Pelion::Ref<RequestContext>& out) const override;
   void ClearValues() override;

private:
   void SetValueUnlocked(const std::string& key, Any* value);
   void SetAuthnInfoUnlocked(const AuthnInfo& info);

   std::map<std::string, Pelion::Ref<Any>> values;
   std::string userAgent;
   std::string clientHeader;
   AuthnInfo authnInfo;
};

} // namespace Ostra
