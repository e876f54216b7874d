// The HTTP session: authentication data, the object store and the end hooks.
#include "pelion/http/SessionImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/Uuid.h"

#include <utility>
#include <vector>

namespace Pelion {

// Keeps a client's authentication data and named objects behind one mutex, and tells the objects
// when the session ends. Ending is one-way: the flag set under the mutex turns away later closes
// and new objects. The end hooks and statistics of the objects run after the mutex is released, on
// references taken while it was held, so they may call back into the session.
SessionImpl::SessionImpl(const std::string& key, Service::Logger* logger)
    : key(key), id(GenerateUuid()), logger(logger) {}

bool SessionImpl::IsAuthenticated() const {
   std::lock_guard<std::mutex> hold(mutex);
   return static_cast<bool>(authData);
}

void SessionImpl::GetAuthData(Ref<SessionAuthData>& out) const {
   std::lock_guard<std::mutex> hold(mutex);
   out = authData;
}

void SessionImpl::SetAuthData(SessionAuthData* data) {
   // Declared before the lock, so it is destroyed after the unlock: if this was the last
   // reference, the old data's destructor runs without the mutex.
   Ref<SessionAuthData> previous;
   std::lock_guard<std::mutex> hold(mutex);
   previous = std::move(authData);
   authData = data;
}

void SessionImpl::GetObject(const std::string& name, Ref<SessionObject>& out) const {
   std::lock_guard<std::mutex> hold(mutex);
   auto found = objects.find(name);
   out = found != objects.end() ? found->second : nullptr;
}

void SessionImpl::SetObject(const std::string& name, SessionObject* object) {
   std::lock_guard<std::mutex> hold(mutex);
   if (ended) {
      throw InvalidStateException();
   }
   // A name is taken until the session closes; a second object under it is refused, not swapped
   // in.
   if (objects.count(name) != 0) {
      throw AlreadyExistsException(name);
   }
   objects[name] = object;
}

void SessionImpl::CloseSession() {
   std::map<std::string, Ref<SessionObject>> leaving;
   Ref<SessionAuthData> data;
   {
      std::lock_guard<std::mutex> hold(mutex);
      if (ended) {
         return;
      }
      ended = true;
      // From here a hook that looks up a name gets null, even for an object whose own hook has yet
      // to run.
      leaving.swap(objects);
      data = std::move(authData);
   }
   if (logger->level >= Service::kLogVerbose) {
      Service::Log(logger.Get(), Service::kLogVerbose, "CloseSession called for session id=%1", id);
   }
   for (const auto& [name, object] : leaving) {
      // Caught per object, so one failing hook does not keep the later names from ending.
      try {
         object->OnSessionEnd(this);
      } catch (const Exception& e) {
         if (logger->level >= Service::kLogWarning) {
            Service::Log(logger.Get(), Service::kLogWarning,
                         "[SessionImpl::CloseSession] Session object %1 failed to end: %2", name,
                         e.what());
         }
      }
   }
}

bool SessionImpl::IsEnded() const {
   std::lock_guard<std::mutex> hold(mutex);
   return ended;
}

uint64_t SessionImpl::GetLastUsedUs() const {
   std::lock_guard<std::mutex> hold(mutex);
   return lastUsedUs;
}

void SessionImpl::Touch(uint64_t nowUs) {
   std::lock_guard<std::mutex> hold(mutex);
   lastUsedUs = nowUs;
}

void SessionImpl::ReportStats(PerfCounter::LwStatsBuilder& builder) {
   std::vector<Ref<SessionObject>> kept;
   std::string user;
   {
      std::lock_guard<std::mutex> hold(mutex);
      for (const auto& [name, object] : objects) {
         kept.push_back(object);
      }
      if (authData) {
         user = authData->GetUserName();
      }
   }
   builder.PushNameValue("Id", id);
   builder.PushNameValue("Username", user);
   for (const Ref<SessionObject>& object : kept) {
      object->ReportStats(builder);
   }
   // Closes Username, then Id, which stayed open so that the objects' values nest below both.
   builder.PopName();
   builder.PopName();
}

} // namespace Pelion
