// The session pool the application makes at start-up.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/main/SessionPool.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Pelion {

// Starts without sessions and logs under "session pool", a child of the default logger.
// Sessions unused for "pelion/http/sessionTimeout" seconds (1800) expire; at most
// "pelion/http/maxSessions" (1000) live at once. Expired and ended sessions leave the pool
// when it is next used.
class SessionPoolImpl : public SessionPool, public ObjectImpl {
public:
   // Monotonic microseconds.
   using Clock = std::function<uint64_t()>;

   // The settings of the application's configuration, when there is one.
   SessionPoolImpl();
   SessionPoolImpl(int64_t timeoutSeconds, int32_t maxSessions, Clock clock);

   void FindSession(const std::string& key, Ref<Session>& out) override;
   bool AddSession(Session* session) override;
   int32_t GetSessionCount() override;
   Service::Logger* GetLogger() const override { return logger.Get(); }
   // "SessionPool/" with the session count, then per session "Id='<id>'/Username='<user>'/"
   // with what its objects report.
   void ReportStats(PerfCounter::LwStatsBuilder& builder) override;

private:
   // Under the lock: moves expired and ended sessions into `leaving`.
   void Sweep(uint64_t nowUs, std::vector<Ref<Session>>& leaving);
   static void EndAll(std::vector<Ref<Session>>& leaving);

   Ref<Service::Logger> logger;
   int64_t timeoutUs;
   int32_t maxSessions;
   Clock clock;
   std::mutex mutex;
   std::map<std::string, Ref<Session>> sessions;
};

} // namespace Pelion
