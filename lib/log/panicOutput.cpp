// The panic output: standard error until the system layer, with its logger and backtrace,
// installs its own.
#include "lib/log/panicOutput.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Constant-initialised, so a panic during static initialisation finds it set.
std::atomic<PanicOutputFunc> installedOutput{nullptr};

} // namespace

void PanicOutput_WriteStderr(const char* text) {
   // Straight to the descriptor: stdio's locks may be held by the thread that panics.
   size_t left = strlen(text);
   while (left > 0) {
      ssize_t written = write(STDERR_FILENO, text, left);
      if (written < 0 && errno == EINTR) {
         continue;
      }
      if (written <= 0) {
         break;
      }
      text += written;
      left -= static_cast<size_t>(written);
   }
}

void PanicOutput_Set(PanicOutputFunc output) {
   installedOutput.store(output);
}

void PanicOutput(const char* text) {
   PanicOutputFunc output = installedOutput.load();
   if (output != nullptr) {
      output(text);
   } else {
      PanicOutput_WriteStderr(text);
   }
   abort();
}
