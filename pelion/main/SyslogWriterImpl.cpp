// The system-log writer: splits its text into lines and sends each at a priority.
#include "pelion/main/SyslogWriter.h"

#include "pelion/core/ObjectImpl.h"
#include "pelion/main/SyslogPlatform.h"

#include <algorithm>
#include <syslog.h>

namespace Pelion {

namespace {

// A NUL would end the message early in the system library.
constexpr char kNulReplacement = '\x03';

// Text without its newline stays in `pending` between calls, so one message can grow over several
// writes. It goes out at the priority of the call that completes it: "ab" written at level 4 and
// then "c\n" at level 16 arrive as a single "abc" at LOG_INFO.
class SyslogWriterImpl : public SyslogWriter, public ObjectImpl {
public:
   void Write(const void* data, int32_t length) override {
      WriteLines(defaultPriority, data, length);
   }
   void Close() override { Flush(); }
   // The level an unfinished line was written with is not stored, so the remainder goes out at the
   // default priority.
   void Flush() override { SendPending(defaultPriority); }
   void WriteWithLevel(int32_t level, const void* data, int32_t length) override {
      WriteLines(PriorityOfLevel(level), data, length);
   }
   int32_t GetDefaultPriority() const override { return defaultPriority; }
   void SetDefaultPriority(int32_t priority) override { defaultPriority = priority; }

private:
   int32_t PriorityOfLevel(int32_t level) const {
      switch (level) {
      case 2:
         return LOG_CRIT;
      case 4:
         return LOG_ERR;
      case 8:
         return LOG_WARNING;
      case 16:
         return LOG_INFO;
      case 32:
      case 64:
         return LOG_DEBUG;
      default:
         return defaultPriority;
      }
   }

   void WriteLines(int32_t priority, const void* data, int32_t length) {
      if (data == nullptr) {
         return;
      }
      const char* bytes = static_cast<const char*>(data);
      // A negative length counts as zero, which keeps `end` from falling before `bytes`.
      const char* end = bytes + (length > 0 ? length : 0);
      while (bytes < end) {
         const char* delimiter =
             std::find_if(bytes, end, [](char c) { return c == '\n' || c == '\0'; });
         pending.append(bytes, delimiter - bytes);
         if (delimiter == end) {
            return;
         }
         if (*delimiter == '\n') {
            SendPending(priority);
         } else {
            // The search stops at a NUL as well as at a newline, but only a newline sends:
            // "a\0b\n" becomes one message of three bytes.
            pending += kNulReplacement;
         }
         bytes = delimiter + 1;
      }
   }

   void SendPending(int32_t priority) {
      if (pending.empty()) {
         return;
      }
      GetSyslogPlatform().Send(priority, pending);
      // Cleared only after Send has returned, so text whose sending throws stays in front of
      // whatever is written next.
      pending.clear();
   }

   std::string pending;
   int32_t defaultPriority = LOG_INFO;
};

} // namespace

void CreateSyslogWriter(Ref<SyslogWriter>& out) {
   out = new SyslogWriterImpl();
}

} // namespace Pelion
