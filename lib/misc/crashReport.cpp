// Crash reports written from a signal handler with open, write, close and a stack buffer only.
#include "lib/misc/crashReport.h"

#include "lib/misc/utilBacktrace.h"
#include "lib/productState/productState.h"
#include "lib/string/str.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

char reportPrefix[32];
char reportDirectory[4097];
std::atomic<bool> reportInProgress{false};

struct CrashReportWriter {
   int fd = -1;
   bool failed = false;
   char buffer[4097];
};

void WriteText(CrashReportWriter* w, const char* text, size_t length) {
   if (w->failed) return;
   while (length > 0) {
      ssize_t n = write(w->fd, text, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
         w->failed = true;
         return;
      }
      text += n;
      length -= static_cast<size_t>(n);
   }
}

void WriteFixed(CrashReportWriter* w, const char* text) {
   WriteText(w, text, strlen(text));
}

void CrashReportVPrintf(CrashReportWriter* w, const char* format, va_list ap) {
   Str_Vsnprintf(w->buffer, 4096, format, ap); // a cut line is used as far as it goes
   size_t length = strlen(w->buffer);
   if (length == 0 || w->buffer[length - 1] != '\n') w->buffer[length++] = '\n';
   WriteText(w, w->buffer, length);
}

void CrashReportPrintf(void* data, const char* format, ...) {
   va_list ap;
   va_start(ap, format);
   CrashReportVPrintf(static_cast<CrashReportWriter*>(data), format, ap);
   va_end(ap);
}

template <typename T> T Word(const siginfo_t* info, size_t offset) {
   T value;
   memcpy(&value, reinterpret_cast<const char*>(info) + offset, sizeof value);
   return value;
}

void WriteSignal(CrashReportWriter* w, const siginfo_t* info) {
   CrashReportPrintf(w, "Signal %d received, si_code %d, si_errno %d\n", info->si_signo,
                     info->si_code, info->si_errno);
   const size_t unionStart = offsetof(siginfo_t, _sifields);
   switch (info->si_code) {
   case SI_USER:
   case SI_TKILL:
      CrashReportPrintf(w, "   From pid %d, uid %d\n", info->si_pid, info->si_uid);
      return;
   case SI_QUEUE:
   case SI_MESGQ:
      CrashReportPrintf(w, "   From pid %d, uid %d, data %p\n", info->si_pid, info->si_uid,
                        info->si_ptr);
      return;
   case SI_TIMER:
      CrashReportPrintf(w, "   From timer %d, overrun %d, data %p\n", info->si_timerid,
                        info->si_overrun, info->si_ptr);
      return;
   case SI_ASYNCIO:
      CrashReportPrintf(w, "   I/O at %p completed\n", Word<void*>(info, unionStart));
      return;
   default:
      break;
   }
   switch (info->si_signo) {
   case SIGILL:
   case SIGBUS:
   case SIGFPE:
   case SIGSEGV:
      CrashReportPrintf(w, "   Bad access at %p\n", info->si_addr);
      break;
   case SIGIO:
      CrashReportPrintf(w, "   Poll event %x ready on fd %d\n",
                        static_cast<unsigned>(info->si_band), info->si_fd);
      break;
   case SIGCHLD:
      CrashReportPrintf(w, "   From pid %d, uid %d, status %x\n", info->si_pid, info->si_uid,
                        static_cast<unsigned>(info->si_status));
      CrashReportPrintf(w, "   Time consumed u/s %ld/%ld\n", static_cast<long>(info->si_utime),
                        static_cast<long>(info->si_stime));
      break;
   default:
      CrashReportPrintf(w, "   [ %x, %x, %x, %lx, %lx ]\n", Word<uint32_t>(info, unionStart),
                        Word<uint32_t>(info, unionStart + 4), Word<uint32_t>(info, unionStart + 8),
                        Word<unsigned long>(info, unionStart + 16),
                        Word<unsigned long>(info, unionStart + 24));
      break;
   }
}

// Reads the faulting thread's raw stack, red zones included, so the memory checker stays out.
__attribute__((no_sanitize("address"))) void WriteMachineState(CrashReportWriter* w,
                                                               const void* context) {
   const greg_t* r = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
   auto reg = [r](int index) { return static_cast<unsigned long>(r[index]); };
   CrashReportPrintf(w, "rip 0x%lx rsp 0x%lx rbp 0x%lx\n", reg(REG_RIP), reg(REG_RSP),
                     reg(REG_RBP));
   CrashReportPrintf(w, "rax 0x%lx rbx 0x%lx rcx 0x%lx rdx 0x%lx rsi 0x%lx rdi 0x%lx\n",
                     reg(REG_RAX), reg(REG_RBX), reg(REG_RCX), reg(REG_RDX), reg(REG_RSI),
                     reg(REG_RDI));
   CrashReportPrintf(w,
                     "r8 0x%lx r9 0x%lx r10 0x%lx r11 0x%lx r12 0x%lx r13 0x%lx r14 0x%lx "
                     "r15 0x%lx\n",
                     reg(REG_R8), reg(REG_R9), reg(REG_R10), reg(REG_R11), reg(REG_R12),
                     reg(REG_R13), reg(REG_R14), reg(REG_R15));
   // A bad stack pointer faults here; the nested fault is then noted in the same file.
   const uint32_t* stack = reinterpret_cast<const uint32_t*>(reg(REG_RSP));
   for (int line = 0; line < 8; ++line) {
      const uint32_t* p = stack + 4 * line;
      CrashReportPrintf(w, "stack %p : 0x%08x 0x%08x 0x%08x 0x%08x\n", static_cast<const void*>(p),
                        p[0], p[1], p[2], p[3]);
   }
}

} // namespace

void CrashReport_SetLocation(const char* prefix, const char* directory) {
   Str_Snprintf(reportPrefix, sizeof reportPrefix, "%s", prefix != nullptr ? prefix : "");
   Str_Snprintf(reportDirectory, sizeof reportDirectory, "%s",
                directory != nullptr ? directory : "");
}

bool CrashReport_Write(bool isFirst, const siginfo_t* signalInfo, const void* context) {
   if (reportPrefix[0] == '\0' || reportDirectory[0] == '\0') return false;

   CrashReportWriter w;
   Str_Snprintf(w.buffer, sizeof w.buffer, "%s/%s-%u-%u%s", reportDirectory, reportPrefix,
                static_cast<unsigned>(getpid()), PRODUCT_BUILD_NUMBER, ".txt");
   bool wasWriting = reportInProgress.exchange(true);

   int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (isFirst ? O_TRUNC : 0);
   do {
      w.fd = open(w.buffer, flags, 0600);
   } while (w.fd < 0 && errno == EINTR);
   if (w.fd < 0) return true;

   CrashReportPrintf(&w, "Crash Report build=%u\n", PRODUCT_BUILD_NUMBER);
   if (wasWriting) {
      WriteFixed(&w, "Died with following fault while generating stack trace:\n");
   } else if (!isFirst) {
      WriteFixed(&w, "Died while handling preceeding fault:\n");
   }
   if (signalInfo != nullptr) {
      WriteSignal(&w, signalInfo);
   } else {
      WriteFixed(&w, "Non-signal termination");
   }
   if (context != nullptr) WriteMachineState(&w, context);
   if (!wasWriting) Util_BacktraceToFunc(0, CrashReportPrintf, &w);
   WriteFixed(&w, "Crash Report complete\n");
   close(w.fd);
   if (!wasWriting) reportInProgress = false;
   return w.failed;
}
