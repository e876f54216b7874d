// The pause between the failover action's looks at the inventory, which holds its thread.
#pragma once

#include <cstdint>
#include <functional>

namespace Csi::Execution {

using InventoryWaitSleeper = std::function<void(int64_t us)>;

void InventoryWaitSleep(int64_t us);
// Tests put a step of their manual clock in place of the thread's sleep; empty: the real
// sleep again. Returns the one in place before.
InventoryWaitSleeper SetInventoryWaitSleeper(InventoryWaitSleeper sleeper);

} // namespace Csi::Execution
