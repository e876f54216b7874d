// The pattern of a log line, for tests that take lines apart.
#pragma once

namespace LogTest {

// A new-form line up to its message: date, time, zone, level, component, thread, logger
// name and context. Groups: 1 date, 2 time, 3 zone, 4 level, 5 component, 6 thread,
// 7 logger, 8 context, 9 message.
inline const char* const kLinePattern =
    R"(^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2}\.\d{3})(Z|[+-]\d{2}:\d{2}) )"
    R"((\w+) (\S+)\[([0-9A-F]{8})\] \[Originator@7351 sub=([^\]]*?)((?: [^=\] ]+=[^\] ]*)*)\] )"
    R"(([\s\S]*)\n$)";

} // namespace LogTest
