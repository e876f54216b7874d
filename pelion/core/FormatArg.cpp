// Rendering of the formatter's typed arguments.
#include "pelion/core/FormatArg.h"

#include "lib/log/panic.h"
#include "lib/string/str.h"
#include "pelion/core/Backtrace.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ExceptionBacktraceSettings.h"
#include "pelion/core/Object.h"
#include "pelion/core/Printable.h"
#include "pelion/core/StackStringWriter.h"
#include "pelion/core/TypeName.h"
#include "pelion/core/WriteBytes.h"
#include "pelion/core/Writer.h"

#include <cstring>
#include <typeinfo>

namespace Pelion {

namespace {

const char kNull[] = "(null)";

void WriteText(Writer& out, const char* text) {
   WriteBytes(out, text, std::strlen(text));
}

void WriteText(Writer& out, const std::string& text) {
   WriteBytes(out, text.data(), text.size());
}

// Digits from the last one backwards into a stack buffer, written in one call.
void WriteDecimal(Writer& out, uint64_t magnitude, bool negative) {
   if (!negative && magnitude < 10) {
      const char digit = static_cast<char>('0' + magnitude);
      out.Write(&digit, 1);
      return;
   }
   char buffer[24];
   char* const end = buffer + sizeof buffer;
   char* p = end;
   do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
   } while (magnitude != 0);
   if (negative) {
      *--p = '-';
   }
   out.Write(p, static_cast<int32_t>(end - p));
}

void WriteSigned(Writer& out, int64_t v) {
   // Negating in unsigned arithmetic keeps the most negative value exact.
   const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
   WriteDecimal(out, magnitude, v < 0);
}

// At least eight lower-case digits: the pointer form of 32-bit builds, widened as needed.
void WritePointer(Writer& out, const void* pointer) {
   static const char kDigits[] = "0123456789abcdef";
   uintptr_t v = reinterpret_cast<uintptr_t>(pointer);
   char buffer[2 * sizeof v];
   char* const end = buffer + sizeof buffer;
   char* p = end;
   do {
      *--p = kDigits[v & 0xf];
      v >>= 4;
   } while (v != 0 || end - p < 8);
   out.Write(p, static_cast<int32_t>(end - p));
}

void WriteDateTime(Writer& out, const void* value, const void*) {
   const auto* dt = *static_cast<const System::DateTime* const*>(value);
   WriteText(out, System::DateTime::FormatXml(*dt));
}

// The compact backtrace without the frames every exception's construction contributes.
void WriteBacktrace(Writer& out, const Throwable* e) {
   const ExceptionBacktraceSettings& settings = GetExceptionBacktraceSettings();
   if (settings.frameLimit <= 0 || e == nullptr) {
      return;
   }
   const System::Backtrace* backtrace = e->GetBacktrace();
   if (backtrace == nullptr) {
      return;
   }
   const System::Backtrace::Frames& frames = backtrace->GetFrames();
   const std::vector<void*>& machinery = settings.machineryFrames;
   int32_t skip = 0;
   for (size_t k = machinery.size(); k >= 1; --k) {
      if (static_cast<int64_t>(k) <= frames.frameCount &&
          frames.addresses[k - 1] == machinery[k - 1]) {
         skip = static_cast<int32_t>(k);
         break;
      }
   }
   std::string text;
   backtrace->Format(text, 2, skip, settings.frameLimit, 2);
   out.Write("\n", 1);
   WriteText(out, text);
}

} // namespace

FormatArg FormatArg::WithBacktrace(const Throwable* e) {
   FormatArg arg(static_cast<const std::exception*>(e));
   arg.kind = Kind::ThrowableWithBacktrace;
   return arg;
}

FormatArg FormatArg::FromDateTime(const System::DateTime& dt) {
   return FormatArg(&WriteDateTime, &dt, nullptr);
}

void FormatArg::Write(Writer& out) const {
   switch (kind) {
   case Kind::Bool:
      if (value.u64 != 0) {
         out.Write("true", 4);
      } else {
         out.Write("false", 5);
      }
      return;
   case Kind::Char: {
      const char c = static_cast<char>(value.u64);
      out.Write(&c, 1);
      return;
   }
   case Kind::Int32:
      WriteSigned(out, static_cast<int32_t>(value.i64));
      return;
   case Kind::UInt32:
      WriteDecimal(out, static_cast<uint32_t>(value.u64), false);
      return;
   case Kind::Int64:
      WriteSigned(out, value.i64);
      return;
   case Kind::UInt64:
      WriteDecimal(out, value.u64, false);
      return;
   case Kind::CString:
      WriteText(out, value.ptr == nullptr ? kNull : static_cast<const char*>(value.ptr));
      return;
   case Kind::StdString:
      WriteText(out, *static_cast<const std::string*>(value.ptr));
      return;
   case Kind::Object:
      if (value.ptr == nullptr) {
         WriteText(out, kNull);
      } else {
         WriteText(out, static_cast<const Pelion::Object*>(value.ptr)->ToString());
      }
      return;
   case Kind::Pointer:
      WritePointer(out, value.ptr);
      return;
   case Kind::Float: {
      char buffer[50];
      Str_Snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value.f));
      WriteText(out, buffer);
      return;
   }
   case Kind::Double: {
      char buffer[50];
      Str_Snprintf(buffer, sizeof buffer, "%g", value.d);
      WriteText(out, buffer);
      return;
   }
   case Kind::CharFormat:
   case Kind::Int32Format:
   case Kind::UInt32Format:
   case Kind::Int64Format:
   case Kind::UInt64Format:
   case Kind::PointerFormat:
   case Kind::FloatFormat:
   case Kind::DoubleFormat:
      WriteWithFormat(out);
      return;
   case Kind::Printable:
      if (value.ptr == nullptr) {
         WriteText(out, kNull);
      } else {
         static_cast<const Pelion::Printable*>(value.ptr)->WriteTo(out);
      }
      return;
   case Kind::StdException:
   case Kind::ThrowableWithBacktrace:
      WriteException(out);
      return;
   case Kind::Callback:
      render(out, &value, extra);
      return;
   }
   Panic("NOT_REACHED %s:%d\n", "zindle/tovan/lib/pelion/main/formatter", __LINE__);
}

void FormatArg::WriteWithFormat(Writer& out) const {
   const char* format = static_cast<const char*>(extra);
   if (format == nullptr) {
      WriteText(out, kNull);
      return;
   }
   // Output that does not fit is cut; the engine keeps whole UTF-8 characters.
   char buffer[50];
   switch (kind) {
   case Kind::CharFormat:
      Str_Snprintf(buffer, 5, format, static_cast<int>(value.i64));
      break;
   case Kind::Int32Format:
      Str_Snprintf(buffer, 24, format, static_cast<int>(value.i64));
      break;
   case Kind::UInt32Format:
      Str_Snprintf(buffer, 24, format, static_cast<unsigned>(value.u64));
      break;
   case Kind::Int64Format:
      Str_Snprintf(buffer, 50, format, static_cast<long long>(value.i64));
      break;
   case Kind::UInt64Format:
      Str_Snprintf(buffer, 50, format, static_cast<unsigned long long>(value.u64));
      break;
   case Kind::PointerFormat:
      Str_Snprintf(buffer, 20, format, value.ptr);
      break;
   case Kind::FloatFormat:
      Str_Snprintf(buffer, 50, format, static_cast<double>(value.f));
      break;
   default:
      Str_Snprintf(buffer, 50, format, value.d);
      break;
   }
   WriteText(out, buffer);
}

void FormatArg::WriteException(Writer& out) const {
   const auto* e = static_cast<const std::exception*>(value.ptr);
   if (e == nullptr) {
      WriteText(out, kNull);
      return;
   }
   WriteText(out, GetTypeName(typeid(*e)));
   out.Write("(", 1);
   WriteText(out, e->what());
   out.Write(")", 1);
   if (kind == Kind::ThrowableWithBacktrace) {
      WriteBacktrace(out, dynamic_cast<const Throwable*>(e));
   }
}

void FormatArg::AppendTo(std::string& out) const {
   StackStringWriter writer(out);
   Write(writer);
}

void FormatArg::ToString(std::string& out) const {
   out.clear();
   AppendTo(out);
}

std::string FormatArg::ToString() const {
   std::string out;
   AppendTo(out);
   return out;
}

size_t FormatArg::Estimate() const {
   switch (kind) {
   case Kind::Bool:
      return value.u64 != 0 ? 4 : 5;
   case Kind::Char:
   case Kind::CharFormat:
      return 1;
   case Kind::Int32:
   case Kind::Int32Format:
   case Kind::UInt32:
   case Kind::UInt32Format: {
      const uint32_t v = static_cast<uint32_t>(value.u64);
      return v <= 99 ? 2 : v < 10000 ? 4 : 11;
   }
   case Kind::Int64:
   case Kind::Int64Format:
   case Kind::UInt64:
   case Kind::UInt64Format:
      return value.u64 > 999999 ? 20 : 6;
   case Kind::CString:
      return value.ptr == nullptr ? 6 : std::strlen(static_cast<const char*>(value.ptr));
   case Kind::StdString:
      return static_cast<const std::string*>(value.ptr)->size();
   case Kind::Object:
   case Kind::StdException:
   case Kind::ThrowableWithBacktrace:
      return 200;
   case Kind::Pointer:
   case Kind::PointerFormat:
      return 8;
   case Kind::Float:
   case Kind::FloatFormat:
   case Kind::Double:
   case Kind::DoubleFormat:
      return 22;
   case Kind::Printable:
      return 100;
   case Kind::Callback:
      return 50;
   }
   return 0;
}

} // namespace Pelion
