// The agent's two signal handlers and the thread that leaves the process on SIGTERM.
#include "qor/csi/kel/service/KelSignals.h"

#include "pelion/core/ProcessExit.h"
#include "qor/csi/kel/service/KelProcessFlags.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <syslog.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Written only by the SIGTERM handler, once the watcher reads the other end.
int wakeWatcher = -1;

void OnDumpSignal(int) {
   Csi::NoteDumpRequest();
}

void OnTermSignal(int) {
   const int saved = errno;
   const char byte = 1;
   // Non-blocking: a full pipe already holds a wake-up.
   const ssize_t written = write(wakeWatcher, &byte, 1);
   (void)written;
   errno = saved;
}

void WatchForTerm(int readEnd) {
   char byte;
   for (;;) {
      const ssize_t got = read(readEnd, &byte, 1);
      if (got == 1) {
         Pelion::System::ExitImmediately(0);
      }
      if (got < 0 && errno == EINTR) {
         continue;
      }
      // Only possible if the write end went away, and it never does.
      return;
   }
}

bool StartTermWatcher() {
   int ends[2];
   if (pipe2(ends, O_CLOEXEC) != 0) {
      return false;
   }
   if (fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
      close(ends[0]);
      close(ends[1]);
      return false;
   }
   try {
      std::thread(WatchForTerm, ends[0]).detach();
   } catch (const std::system_error&) {
      close(ends[0]);
      close(ends[1]);
      return false;
   }
   wakeWatcher = ends[1];
   return true;
}

bool Install(int signal, void (*handler)(int), int flags) {
   struct sigaction action = {};
   action.sa_handler = handler;
   action.sa_flags = flags;
   sigemptyset(&action.sa_mask);
   return sigaction(signal, &action, nullptr) == 0;
}

} // namespace

void Kel_InstallSignalHandlers() {
   if (!Install(SIGUSR2, OnDumpSignal, 0)) {
      syslog(LOG_ALERT, "Failed to register SIGUSR2 handler");
   }
   // Without a watcher SIGTERM keeps its default action, which still ends the process. The
   // interrupted thread goes on until the watcher leaves, so its calls restart.
   if (!StartTermWatcher() || !Install(SIGTERM, OnTermSignal, SA_RESTART)) {
      syslog(LOG_ALERT, "Failed to register SIGTERM handler");
   }
}
