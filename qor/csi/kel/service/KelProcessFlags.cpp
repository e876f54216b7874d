// The process-wide bytes that early start-up and the SIGUSR2 handler set.
#include "qor/csi/kel/service/KelProcessFlags.h"

#include <atomic>
#include <cstdint>

namespace Csi {

namespace {

// A signal handler may store only into a lock-free atomic.
static_assert(std::atomic<uint8_t>::is_always_lock_free);

std::atomic<uint8_t> queltSimulator{0};
std::atomic<uint8_t> dumpRequest{0};

} // namespace

void SetQueltSimulator() {
   queltSimulator.store(1);
}

bool IsQueltSimulator() {
   return queltSimulator.load() != 0;
}

void NoteDumpRequest() {
   dumpRequest.store(1);
}

bool IsDumpRequested() {
   return dumpRequest.load() != 0;
}

bool TakeDumpRequest() {
   return dumpRequest.exchange(0) != 0;
}

} // namespace Csi
