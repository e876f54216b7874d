// What the streams, sockets and resolvers share: the calling thread's pool, the work binder's
// completion kind, and the text of an error code in their traces.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace Pelion::System {

// ThreadPoolWorkBinder::Bind kind that runs a completion on the work queue's completion queue
// (fair pool).
constexpr int32_t kCompletionBindKind = 1;

// The calling thread's pool; WrongThreadException on a thread that belongs to none.
inline ThreadPool* CurrentPoolOrThrow() {
   ThreadPool* pool = GetCurrentThreadPool();
   if (pool == nullptr) {
      throw WrongThreadException();
   }
   return pool;
}

// "<category>:<value>", as error codes appear in the traces.
inline std::string ErrorCodeText(const boost::system::error_code& error) {
   return std::string(error.category().name()) + ":" + std::to_string(error.value());
}

} // namespace Pelion::System
