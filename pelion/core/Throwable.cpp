// The root of every exception: a message and the call stack where it was built.
#include "pelion/core/Throwable.h"

#include "pelion/core/Backtrace.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/TypeName.h"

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

void Throwable::Log() const {
   Service::Logger* logger = Service::GetDefaultLogger();
   if (logger == nullptr || logger->level < Service::kLogError) return;
   std::string type = GetTypeName(typeid(*this));
   if (!type.empty() && type[0] == '*') type.erase(0, 1);
   Service::Log(logger, Service::kLogError, "\n\nException: %1\nType: %2\nBacktrace:\n%3", what(),
                type, static_cast<const Object*>(backtrace.Get()));
}

} // namespace Pelion
