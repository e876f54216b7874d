// Logical client sessions: the session, the objects it keeps and its authentication data.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/LwStatsProvider.h"

#include <cstdint>
#include <string>

namespace Pelion {

class Session;

// What a login attaches to a session.
class SessionAuthData : public virtual Object {
public:
   virtual std::string GetUserName() const = 0;
};

// An object kept by a session. The session calls OnSessionEnd once when it ends (logout or
// expiry), without any session or pool lock held.
class SessionObject : public virtual Object, public virtual PerfCounter::LwStatsProvider {
public:
   virtual void OnSessionEnd(Session* session) = 0;
};

// One client's session. Thread safe: every operation takes the session's own lock, and the
// session-end hooks run after it is released.
class Session : public virtual Object, public virtual PerfCounter::LwStatsProvider {
public:
   // The key the session was made with (a UUID text for HTTP sessions); it never changes.
   virtual const std::string& GetKey() const = 0;
   // The same text, under the name the service layer uses.
   virtual const std::string& GetId() const = 0;
   // True while authentication data is set.
   virtual bool IsAuthenticated() const = 0;
   // Null when nobody is logged in.
   virtual void GetAuthData(Ref<SessionAuthData>& out) const = 0;
   // Replaces the previous data; null logs out without ending the session.
   virtual void SetAuthData(SessionAuthData* data) = 0;
   // Null when nothing is stored under the key.
   virtual void GetObject(const std::string& key, Ref<SessionObject>& out) const = 0;
   // AlreadyExistsException for a key in use; InvalidStateException "Invalid state" once the
   // session has ended.
   virtual void SetObject(const std::string& key, SessionObject* object) = 0;
   // Ends the session: its objects get their session-end hook and are released, and its pool
   // drops it. Later calls do nothing.
   virtual void CloseSession() = 0;
   virtual bool IsEnded() const = 0;
   // Monotonic microseconds of the last use; the pool expires sessions by it.
   virtual uint64_t GetLastUsedUs() const = 0;
   virtual void Touch(uint64_t nowUs) = 0;
};

} // namespace Pelion
