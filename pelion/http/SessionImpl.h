// The session of the HTTP layer.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/main/Session.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Pelion {

// The key is the client's secret (the cookie value) and is never logged; the id is a second
// random text that logs and statistics show instead.
class SessionImpl : public Session, public ObjectImpl {
public:
   SessionImpl(const std::string& key, Service::Logger* logger);

   const std::string& GetKey() const override { return key; }
   const std::string& GetId() const override { return id; }
   bool IsAuthenticated() const override;
   void GetAuthData(Ref<SessionAuthData>& out) const override;
   void SetAuthData(SessionAuthData* data) override;
   void GetObject(const std::string& name, Ref<SessionObject>& out) const override;
   void SetObject(const std::string& name, SessionObject* object) override;
   // Logs "CloseSession called for session id=%1" at verbose level.
   void CloseSession() override;
   bool IsEnded() const override;
   uint64_t GetLastUsedUs() const override;
   void Touch(uint64_t nowUs) override;
   // "Id='<id>'/Username='<user>'/" and what the objects report below it.
   void ReportStats(PerfCounter::LwStatsBuilder& builder) override;

private:
   const std::string key;
   const std::string id;
   const Ref<Service::Logger> logger;
   mutable std::mutex mutex;
   Ref<SessionAuthData> authData;
   std::map<std::string, Ref<SessionObject>> objects;
   uint64_t lastUsedUs = 0;
   bool ended = false;
};

} // namespace Pelion
