// The process's pool of logical client sessions, handed out by the application.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/LwStatsProvider.h"

#include <cstdint>
#include <string>

namespace Pelion {

class Session;
namespace Service {
class Logger;
}

// Keeps sessions by key until they end or expire. Thread safe; no session hook runs under
// the pool's lock.
class SessionPool : public virtual Object, public virtual PerfCounter::LwStatsProvider {
public:
   // The live session of the key, marked as used now; null when there is none.
   virtual void FindSession(const std::string& key, Ref<Session>& out) = 0;
   // Adds a new session. A full pool first evicts its least recently used session without
   // authentication; false, adding nothing, when every session is authenticated.
   virtual bool AddSession(Session* session) = 0;
   virtual int32_t GetSessionCount() = 0;
   virtual Service::Logger* GetLogger() const = 0;
};

} // namespace Pelion
