// Messages from templates with "%1".."%9" placeholders and typed arguments.
#pragma once

#include "pelion/core/FormatArg.h"
#include "pelion/core/Writer.h"

#include <cstdint>
#include <string>

namespace Pelion {

// Template rules: "%1".."%9" render the argument of that number (one digit only, so "%10" is
// argument 1 and a "0"); "%%" writes one "%"; a "%" at the end writes nothing; "%" before any
// other byte is written as it stands, both bytes. Arguments may be used in any order, several
// times or not at all; a placeholder beyond the arguments given is written as it stands.
// Literal runs are written in one call each. Exceptions of the writer or of an argument
// propagate; what was written stays written. Reentrant.

// The engine over count arguments.
void FormatArgList(Writer& out, const char* format, const FormatArg* const* args, int32_t count);
// Appends to out after reserving room for the estimated result.
void FormatArgListInto(std::string& out, const char* format, const FormatArg* const* args,
                       int32_t count);

namespace FormatDetail {
template <typename... A> void WriteArgs(Writer& out, const char* format, const A&... args) {
   const FormatArg* const list[] = {&args...};
   FormatArgList(out, format, list, sizeof...(args));
}
template <typename... A> void AppendArgs(std::string& out, const char* format, const A&... args) {
   const FormatArg* const list[] = {&args...};
   FormatArgListInto(out, format, list, sizeof...(args));
}
} // namespace FormatDetail

// Each argument is anything a FormatArg can be built from, or a FormatArg itself (for the
// kinds with a printf-style format: FormatArg(value, "%02x")).
template <typename... Args> void Format(Writer& out, const char* format, const Args&... args) {
   static_assert(sizeof...(Args) >= 1 && sizeof...(Args) <= 9, "one to nine arguments");
   FormatDetail::WriteArgs(out, format, FormatArg(args)...);
}

// Appends the message to out; its existing text stays in front.
template <typename... Args>
void FormatInto(std::string& out, const char* format, const Args&... args) {
   static_assert(sizeof...(Args) >= 1 && sizeof...(Args) <= 9, "one to nine arguments");
   FormatDetail::AppendArgs(out, format, FormatArg(args)...);
}

template <typename... Args> std::string FormatString(const char* format, const Args&... args) {
   std::string out;
   FormatInto(out, format, args...);
   return out;
}

} // namespace Pelion
