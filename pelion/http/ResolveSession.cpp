// Session lookup by cookie, and new sessions bound to the response.
#include "pelion/http/ResolveSession.h"

#include "lib/log/panic.h"
#include "lib/misc/random.h"
#include "pelion/core/Exception.h"
#include "pelion/http/SessionImpl.h"
#include "pelion/main/App.h"

#include <cstdio>

namespace Pelion::Http {
namespace {

// A version 4 UUID from the cryptographic source: the key is the client's only proof of its
// session.
std::string NewSessionKey() {
   unsigned char bytes[16];
   if (!Random_Crypto(sizeof bytes, bytes)) {
      Panic("%s", "No random bytes for a session key");
   }
   bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
   bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
   char text[37];
   std::snprintf(text, sizeof text,
                 "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                 bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                 bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
   return text;
}

} // namespace

int32_t ResolveSession(Request* request, const std::string& cookieName, Response* response,
                       Ref<Session>& out) {
   Service::App* app = Service::GetApp();
   SessionPool* pool = app != nullptr ? app->GetSessionPool() : nullptr;
   if (pool == nullptr) {
      throw NotInitializedException("No session pool");
   }
   return ResolveSession(pool, request, cookieName, response, out);
}

int32_t ResolveSession(SessionPool* pool, Request* request, const std::string& cookieName,
                       Response* response, Ref<Session>& out) {
   std::string key;
   if (request->GetCookie(cookieName, key)) {
      pool->FindSession(key, out);
      if (out) {
         return 0;
      }
   }
   Ref<Session> session = new SessionImpl(NewSessionKey(), pool->GetLogger());
   if (!pool->AddSession(session.Get())) {
      out = nullptr;
      return -1;
   }
   response->SetCookie(cookieName, session->GetKey());
   out = session;
   return 0;
}

} // namespace Pelion::Http
