// One typed argument of the "%1".."%9" message formatter.
#pragma once

#include "pelion/core/Ref.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

namespace Pelion {

class Object;
class Printable;
class Throwable;
class Writer;
namespace System {
struct DateTime;
}

namespace FormatDetail {
// bool and char have kinds of their own.
template <typename T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;
template <typename T>
concept Enum = std::is_enum_v<T>;
} // namespace FormatDetail

// Built on the caller's stack from a value, passed by address to the formatter and rendered
// there; it never owns what it points at, so the value must outlive the formatting call. The
// kinds "with format" apply a printf-style format through the base library's engine into a
// small fixed buffer (5, 20, 24 or 50 bytes by kind); longer output is cut.
class FormatArg {
public:
   enum class Kind : uint8_t {
      Bool,
      Char,
      CharFormat,
      Int32,
      Int32Format,
      UInt32,
      UInt32Format,
      Int64,
      Int64Format,
      UInt64,
      UInt64Format,
      CString,
      StdString,
      Object,
      Pointer,
      PointerFormat,
      Float,
      FloatFormat,
      Double,
      DoubleFormat,
      Printable,
      StdException,
      ThrowableWithBacktrace,
      Callback,
   };

   // Renders a callback argument; value is the address of the argument's 64-bit value.
   using RenderFunction = void (*)(Writer& out, const void* value, const void* extra);

   FormatArg(bool v) : kind(Kind::Bool) { value.u64 = v; }
   FormatArg(char v) : kind(Kind::Char) { value.u64 = static_cast<unsigned char>(v); }
   FormatArg(char v, const char* format) : extra(format), kind(Kind::CharFormat) { value.i64 = v; }

   // Integers up to 32 bits take the 32-bit kinds, wider ones the 64-bit kinds.
   template <FormatDetail::Integer T> FormatArg(T v) : kind(IntegerKind<T>(false)) {
      StoreInteger(v);
   }
   template <FormatDetail::Integer T>
   FormatArg(T v, const char* format) : extra(format), kind(IntegerKind<T>(true)) {
      StoreInteger(v);
   }
   template <FormatDetail::Enum T>
   FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}

   // A null string renders "(null)".
   FormatArg(const char* v) : extra(nullptr), kind(Kind::CString) { value.ptr = v; }
   // Written whole, embedded NUL bytes included.
   FormatArg(const std::string& v) : kind(Kind::StdString) { value.ptr = &v; }

   // Rendered through the object's ToString; a null object renders "(null)".
   FormatArg(const Pelion::Object* v) : kind(Kind::Object) { value.ptr = v; }
   FormatArg(const Pelion::Object& v) : FormatArg(&v) {}
   template <typename T>
   FormatArg(const Ref<T>& v) : FormatArg(static_cast<const Pelion::Object*>(v.Get())) {}

   // At least eight lower-case hexadecimal digits, without "0x".
   FormatArg(const void* v) : kind(Kind::Pointer) { value.ptr = v; }
   FormatArg(const void* v, const char* format) : extra(format), kind(Kind::PointerFormat) {
      value.ptr = v;
   }

   // A float renders as "%f", a double as "%g".
   FormatArg(float v) : kind(Kind::Float) { value.f = v; }
   FormatArg(float v, const char* format) : extra(format), kind(Kind::FloatFormat) { value.f = v; }
   FormatArg(double v) : kind(Kind::Double) { value.d = v; }
   FormatArg(double v, const char* format) : extra(format), kind(Kind::DoubleFormat) {
      value.d = v;
   }

   FormatArg(const Pelion::Printable* v) : kind(Kind::Printable) { value.ptr = v; }
   FormatArg(const Pelion::Printable& v) : FormatArg(&v) {}

   // "<type>(<what>)"; a null exception renders "(null)".
   FormatArg(const std::exception* v) : kind(Kind::StdException) { value.ptr = v; }
   FormatArg(const std::exception& v) : FormatArg(&v) {}
   // As an exception, then a newline and its backtrace in compact form, without the frames
   // the exception machinery adds (see ExceptionBacktraceSettings).
   static FormatArg WithBacktrace(const Throwable* e);

   // render(out, address of the stored data pointer, extra) writes the text.
   FormatArg(RenderFunction render, const void* data, const void* extra)
       : extra(extra), kind(Kind::Callback), render(render) {
      value.ptr = data;
   }
   // The date-time's XML-schema text; the date-time must outlive the formatting call.
   static FormatArg FromDateTime(const System::DateTime& dt);

   Kind GetKind() const { return kind; }

   // Renders the argument. Exceptions of the writer, of ToString or of a callback propagate.
   void Write(Writer& out) const;
   void AppendTo(std::string& out) const;
   void ToString(std::string& out) const;
   std::string ToString() const;

   // A guess of the rendered length, used to reserve room before formatting.
   size_t Estimate() const;

private:
   template <typename T> static constexpr Kind IntegerKind(bool withFormat) {
      constexpr bool wide = sizeof(T) > 4;
      if constexpr (std::is_signed_v<T>) {
         return wide ? (withFormat ? Kind::Int64Format : Kind::Int64)
                     : (withFormat ? Kind::Int32Format : Kind::Int32);
      } else {
         return wide ? (withFormat ? Kind::UInt64Format : Kind::UInt64)
                     : (withFormat ? Kind::UInt32Format : Kind::UInt32);
      }
   }
   template <typename T> void StoreInteger(T v) {
      if constexpr (std::is_signed_v<T>) {
         value.i64 = v;
      } else {
         value.u64 = v;
      }
   }

   void WriteWithFormat(Writer& out) const;
   void WriteException(Writer& out) const;

   union {
      uint64_t u64;
      int64_t i64;
      double d;
      float f;
      const void* ptr;
   } value = {0};
   const void* extra = nullptr;
   Kind kind;
   RenderFunction render = nullptr;
};

} // namespace Pelion
