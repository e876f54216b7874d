// A thread-local key owned by a static object.
#pragma once

#include "pelion/core/ThreadLocalKey.h"

#include <cstdint>

namespace Pelion::System {

// Allocates its key when constructed and frees it when destroyed (at exit, for a static).
class ThreadLocalKeyHolder {
public:
   ThreadLocalKeyHolder() : key(AllocThreadLocalKey()) {}
   ThreadLocalKeyHolder(const ThreadLocalKeyHolder&) = delete;
   ThreadLocalKeyHolder& operator=(const ThreadLocalKeyHolder&) = delete;
   ~ThreadLocalKeyHolder() { FreeThreadLocalKey(key); }

   uint32_t Get() const { return key; }

private:
   const uint32_t key;
};

} // namespace Pelion::System
