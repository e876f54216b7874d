// Process-wide settings of the log line: component name, prefix form and fast path.
#pragma once

#include <string>

namespace Pelion::Service {

// 1 to 48 bytes, "-" until set; otherwise InvalidArgumentException and the old name stays.
// Set during start-up, before other threads log.
void SetComponentName(const std::string& name);
const char* GetComponentName();

// The old prefix form: "<date>T<time><zone> [<thread> <level> '<logger>'<context>] ".
void SetUseOldLogPrefix(bool value);
bool GetUseOldLogPrefix();

// On (the default): an entry that fits its thread's buffer goes out in one write under the
// output's shared lock. Off: every entry takes the exclusive lock.
void SetUseFastPath(bool value);
bool GetUseFastPath();

} // namespace Pelion::Service
