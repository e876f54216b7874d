// Idle client connections kept for reuse, per server.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/http/ConnectionSpec.h"
#include "pelion/net/Stream.h"
#include "pelion/perfCounter/LwStatsProvider.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace Pelion::Http {

// Keyed by the connection spec's text. An idle connection older than the idle time-out is
// closed instead of reused. Thread safe; streams are closed outside the lock.
class ConnectionPool : public ObjectImpl, public virtual PerfCounter::LwStatsProvider {
public:
   // An idle connection to the server `spec` names; false when there is none (the caller connects
   // and counts the new connection with CountCreated).
   bool TakeIdle(ConnectionSpec* spec, Ref<System::Stream>& out);
   void CountCreated();
   // Keeps a connection whose last exchange ended cleanly.
   void Give(ConnectionSpec* spec, System::Stream* stream);
   void CloseIdle(ConnectionSpec* spec);
   // Per server: idle connections kept at most, and how long one stays usable.
   void SetLimits(int32_t maxIdle, int64_t idleTimeoutUs);
   // "HttpConnectionPool/" with the idle, created and reused counts.
   void ReportStats(PerfCounter::LwStatsBuilder& builder) override;

private:
   struct Idle {
      Ref<System::Stream> stream;
      uint64_t sinceUs;
   };
   std::mutex mutex;
   std::map<std::string, std::deque<Idle>> idle;
   int32_t maxIdle = 8;
   int64_t idleTimeoutUs = 50 * 1000000LL;
   int64_t created = 0;
   int64_t reusedCount = 0;
};

// The process's pool, made on first use and never released.
ConnectionPool* GetDefaultConnectionPool();

} // namespace Pelion::Http
