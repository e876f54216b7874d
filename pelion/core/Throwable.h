// The root of every exception: a message and the call stack where it was built.
#pragma once

#include "pelion/core/Ref.h"

#include <exception>
#include <string>

namespace Pelion {

namespace System {
class Backtrace;
}

// Captures the backtrace of the constructing thread; copies share it and never capture
// again. Immutable after construction, so copies may travel between threads.
class Throwable : public std::exception {
public:
   // A failure to obtain the backtrace propagates in place of this exception, except that a
   // factory without backtraces leaves the exception without one.
   explicit Throwable(const std::string& message);
   Throwable(const Throwable& other);
   Throwable& operator=(const Throwable& other);
   ~Throwable() override;

   const char* what() const noexcept override { return message.c_str(); }
   // Null when none was captured; no reference is added.
   virtual System::Backtrace* GetBacktrace() const noexcept;
   // The backtrace's full text, empty when there is none.
   virtual std::string GetBacktraceText() const;
   // Writes the message, the dynamic type and the backtrace to the default logger at error
   // level, when that logger admits errors.
   virtual void Log() const;

private:
   std::string message;
   Ref<System::Backtrace> backtrace;
};

} // namespace Pelion
