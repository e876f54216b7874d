// The client connection pool.
#include "pelion/http/ConnectionPool.h"

#include "pelion/core/Clock.h"

#include <vector>

namespace Pelion::Http {

// Keeps a list of idle streams per server, oldest at the front, and hands out the newest one
// first. Give appends to the list and drops the front when it grows too long; TakeIdle pops from
// the back and discards what has waited too long. The methods share one mutex, and streams are
// moved out under it but closed after its release, so a slow close holds up no other caller.
bool ConnectionPool::TakeIdle(ConnectionSpec* spec, Ref<System::Stream>& out) {
   std::vector<Ref<System::Stream>> stale;
   out = nullptr;
   {
      std::lock_guard<std::mutex> hold(mutex);
      uint64_t now = System::GetMonotonicTime();
      auto found = idle.find(spec->ToString());
      while (found != idle.end() && !found->second.empty()) {
         Idle entry = std::move(found->second.back());
         found->second.pop_back();
         if (static_cast<int64_t>(now - entry.sinceUs) < idleTimeoutUs) {
            out = std::move(entry.stream);
            ++reusedCount;
            break;
         }
         // Entries are in time order, so once the newest is too old the rest are too and the loop
         // empties the list.
         stale.push_back(std::move(entry.stream));
      }
   }
   for (const Ref<System::Stream>& stream : stale) {
      stream->Close();
   }
   return static_cast<bool>(out);
}

void ConnectionPool::CountCreated() {
   std::lock_guard<std::mutex> hold(mutex);
   ++created;
}

void ConnectionPool::Give(ConnectionSpec* spec, System::Stream* stream) {
   Ref<System::Stream> surplus;
   {
      std::lock_guard<std::mutex> hold(mutex);
      std::deque<Idle>& list = idle[spec->ToString()];
      list.push_back(Idle{stream, System::GetMonotonicTime()});
      // With a limit of 8 the ninth stream pushes out the oldest; with a limit of 0 the stream
      // just added is itself closed.
      if (static_cast<int32_t>(list.size()) > maxIdle) {
         surplus = std::move(list.front().stream);
         list.pop_front();
      }
   }
   if (surplus) {
      surplus->Close();
   }
}

void ConnectionPool::CloseIdle(ConnectionSpec* spec) {
   std::deque<Idle> closing;
   {
      std::lock_guard<std::mutex> hold(mutex);
      auto found = idle.find(spec->ToString());
      if (found != idle.end()) {
         closing.swap(found->second);
         idle.erase(found);
      }
   }
   for (const Idle& entry : closing) {
      entry.stream->Close();
   }
}

void ConnectionPool::SetLimits(int32_t newMaxIdle, int64_t newIdleTimeoutUs) {
   std::lock_guard<std::mutex> hold(mutex);
   maxIdle = newMaxIdle;
   idleTimeoutUs = newIdleTimeoutUs;
}

void ConnectionPool::ReportStats(PerfCounter::LwStatsBuilder& builder) {
   int64_t idleCount = 0;
   int64_t createdCount;
   int64_t reusedTotal;
   {
      std::lock_guard<std::mutex> hold(mutex);
      for (const auto& [key, list] : idle) {
         idleCount += static_cast<int64_t>(list.size());
      }
      createdCount = created;
      reusedTotal = reusedCount;
   }
   // The builder works on copies, after the lock is released.
   builder.PushName("HttpConnectionPool");
   builder.AddSample("IdleConnections", idleCount);
   builder.AddSample("ConnectionsCreated", createdCount);
   builder.AddSample("ConnectionsReused", reusedTotal);
   builder.PopName();
}

ConnectionPool* GetDefaultConnectionPool() {
   static ConnectionPool* pool = [] {
      auto* made = new ConnectionPool();
      // This reference is never given back, so callers that take and drop their own cannot delete
      // the pool.
      made->IncRef();
      return made;
   }();
   return pool;
}

} // namespace Pelion::Http
