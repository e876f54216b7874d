// The panic output until the system layer, with its logger and backtrace, takes it over.
#include "lib/log/panicOutput.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

void PanicOutput(const char* text) {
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
   abort();
}
