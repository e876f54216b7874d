// Starts a program as a child without running any code of this process in it: a child forked
// from a process with other threads may wait for ever on a lock another thread held at the
// fork (the sanitizers' allocator holds some often enough to show it).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace KelTest {

enum class WrittenStreams { kErrorOnly, kOutputAndError };

// Runs `args[0]` with `args` in `directory` (this process's when empty), the given streams
// written to `outputFile` (made or emptied). The child's id; std::runtime_error when it
// cannot be started.
pid_t SpawnProgram(const std::vector<std::string>& args, const std::string& outputFile,
                   WrittenStreams streams, const std::string& directory = "");

} // namespace KelTest
