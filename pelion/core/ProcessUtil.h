// Small process-level calls of start-up and of the system layer: working directory, the
// console's destination, sleeping.
#pragma once

#include <cstdint>
#include <string>

namespace Pelion::System {

// SystemException from errno when chdir fails; the working directory then stays.
void ChangeDirectory(const std::string& path);
// SystemException from errno when getcwd fails, also for a path of 4096 bytes or more.
std::string GetCurrentDirectory();
// True when descriptor 1 is "/dev/null" (same inode on the same device); false when either
// stat fails.
bool IsStdoutNullDevice();
// Sleeps the whole time, going on after signals interrupt the sleep.
void SleepMicroseconds(uint64_t microseconds);

} // namespace Pelion::System
