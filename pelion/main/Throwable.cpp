// The root of every exception: a message and the call stack where it was built.
#include "pelion/main/Throwable.h"

#include "pelion/main/Exception.h"
#include "pelion/system/Backtrace.h"
#include "pelion/system/SystemFactory.h"

namespace Pelion {

namespace {

// A failing capture builds an exception of its own, which must not capture again.
thread_local bool capturing = false;

} // namespace

Throwable::Throwable(const std::string& text) : message(text) {
   if (capturing) {
      return;
   }
   capturing = true;
   try {
      System::GetSystemFactory()->CreateBacktrace(backtrace);
   } catch (const NotSupportedException&) {
      // Keep the exception, without its call stack.
   } catch (...) {
      capturing = false;
      throw;
   }
   capturing = false;
}

Throwable::Throwable(const Throwable& other)
    : std::exception(other), message(other.message), backtrace(other.backtrace) {}

Throwable& Throwable::operator=(const Throwable& other) {
   std::exception::operator=(other);
   message = other.message;
   backtrace = other.backtrace;
   return *this;
}

Throwable::~Throwable() = default;

System::Backtrace* Throwable::GetBacktrace() const noexcept {
   return backtrace.Get();
}

std::string Throwable::GetBacktraceText() const {
   return backtrace ? backtrace->ToString() : std::string();
}

} // namespace Pelion
