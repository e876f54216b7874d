// The session pool: lookup by key, expiry, eviction of unauthenticated sessions, statistics.
#include "pelion/main/SessionPoolImpl.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/main/App.h"
#include "pelion/main/Session.h"

#include <utility>

namespace Pelion {
namespace {

constexpr int64_t kDefaultTimeoutSeconds = 1800;
constexpr int32_t kDefaultMaxSessions = 1000;

// A missing key gives the default; a bad one is logged and replaced by it.
int64_t ReadSetting(Service::Logger* logger, Service::Config::View* view, const char* key,
                    int64_t fallback) {
   int64_t value = fallback;
   try {
      if (view == nullptr || !view->GetInt64(key, value)) {
         return fallback;
      }
   } catch (const NumberFormatException&) {
      value = 0;
   }
   if (value < 1) {
      if (logger->level >= Service::kLogError) {
         Service::Log(logger, Service::kLogError,
                      "[SessionPoolImpl] %1 out of range: %2, using default: %3", key, value,
                      fallback);
      }
      return fallback;
   }
   return value;
}

} // namespace

SessionPoolImpl::SessionPoolImpl()
    : timeoutUs(kDefaultTimeoutSeconds * 1000000), maxSessions(kDefaultMaxSessions),
      clock(System::GetMonotonicTime) {
   Service::CreateLogger(Service::GetDefaultLogger(), "session pool", logger);
   Service::App* app = Service::GetApp();
   Ref<Service::Config::View> root;
   if (app != nullptr && app->GetConfig() != nullptr) {
      app->GetConfig()->GetRootView(root);
   }
   timeoutUs =
       ReadSetting(logger.Get(), root.Get(), "pelion/http/sessionTimeout", kDefaultTimeoutSeconds) *
       1000000;
   maxSessions = static_cast<int32_t>(
       ReadSetting(logger.Get(), root.Get(), "pelion/http/maxSessions", kDefaultMaxSessions));
}

SessionPoolImpl::SessionPoolImpl(int64_t timeoutSeconds, int32_t maxSessions, Clock clock)
    : timeoutUs(timeoutSeconds * 1000000), maxSessions(maxSessions), clock(std::move(clock)) {
   Service::CreateLogger(Service::GetDefaultLogger(), "session pool", logger);
}

void SessionPoolImpl::Sweep(uint64_t nowUs, std::vector<Ref<Session>>& leaving) {
   for (auto entry = sessions.begin(); entry != sessions.end();) {
      Session* session = entry->second.Get();
      if (session->IsEnded() ||
          nowUs - session->GetLastUsedUs() >= static_cast<uint64_t>(timeoutUs)) {
         leaving.push_back(entry->second);
         entry = sessions.erase(entry);
      } else {
         ++entry;
      }
   }
}

void SessionPoolImpl::EndAll(std::vector<Ref<Session>>& leaving) {
   for (const Ref<Session>& session : leaving) {
      session->CloseSession();
   }
   leaving.clear();
}

void SessionPoolImpl::FindSession(const std::string& key, Ref<Session>& out) {
   std::vector<Ref<Session>> leaving;
   {
      std::lock_guard<std::mutex> hold(mutex);
      uint64_t now = clock();
      Sweep(now, leaving);
      auto found = sessions.find(key);
      out = found != sessions.end() ? found->second : nullptr;
      if (out) {
         out->Touch(now);
      }
   }
   EndAll(leaving);
}

bool SessionPoolImpl::AddSession(Session* session) {
   std::vector<Ref<Session>> leaving;
   bool added = false;
   {
      std::lock_guard<std::mutex> hold(mutex);
      uint64_t now = clock();
      Sweep(now, leaving);
      if (static_cast<int32_t>(sessions.size()) >= maxSessions) {
         auto oldest = sessions.end();
         for (auto entry = sessions.begin(); entry != sessions.end(); ++entry) {
            if (!entry->second->IsAuthenticated() &&
                (oldest == sessions.end() ||
                 entry->second->GetLastUsedUs() < oldest->second->GetLastUsedUs())) {
               oldest = entry;
            }
         }
         if (oldest != sessions.end()) {
            leaving.push_back(oldest->second);
            sessions.erase(oldest);
         }
      }
      if (static_cast<int32_t>(sessions.size()) < maxSessions &&
          sessions.count(session->GetKey()) == 0) {
         session->Touch(now);
         sessions[session->GetKey()] = session;
         added = true;
      }
   }
   EndAll(leaving);
   if (!added && logger->level >= Service::kLogWarning) {
      Service::Log(logger.Get(), Service::kLogWarning,
                   "[SessionPoolImpl::AddSession] Session limit of %1 reached", maxSessions);
   }
   return added;
}

int32_t SessionPoolImpl::GetSessionCount() {
   std::vector<Ref<Session>> leaving;
   int32_t count;
   {
      std::lock_guard<std::mutex> hold(mutex);
      Sweep(clock(), leaving);
      count = static_cast<int32_t>(sessions.size());
   }
   EndAll(leaving);
   return count;
}

void SessionPoolImpl::ReportStats(PerfCounter::LwStatsBuilder& builder) {
   std::vector<Ref<Session>> live;
   {
      std::lock_guard<std::mutex> hold(mutex);
      for (const auto& [key, session] : sessions) {
         live.push_back(session);
      }
   }
   builder.PushName("SessionPool");
   builder.AddSample("NumSessions", static_cast<int64_t>(live.size()));
   for (const Ref<Session>& session : live) {
      session->ReportStats(builder);
   }
   builder.PopName();
}

} // namespace Pelion
