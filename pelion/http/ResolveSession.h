// Finding or making the session of an HTTP request from its cookie.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/http/Request.h"
#include "pelion/http/Response.h"
#include "pelion/main/Session.h"
#include "pelion/main/SessionPool.h"

#include <cstdint>
#include <string>

namespace Pelion::Http {

// The session named by the request's cookie `cookieName`; without one, a new session keyed
// by a random UUID whose cookie the response sets. 0 with the session in `out`; -1 and null
// when the pool is full of authenticated sessions. The pool is the application's.
int32_t ResolveSession(Request* request, const std::string& cookieName, Response* response,
                       Ref<Session>& out);
int32_t ResolveSession(SessionPool* pool, Request* request, const std::string& cookieName,
                       Response* response, Ref<Session>& out);

} // namespace Pelion::Http
