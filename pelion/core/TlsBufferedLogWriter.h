// The per-thread buffer in which one log entry is assembled: prefix, message, newline.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/ThreadId.h"
#include "pelion/core/Writer.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace Pelion::Service {

class LogOutputImpl;

// Idle, or bound to the output of the entry in progress. An entry that fits the buffer
// reaches the output in one piece; one that overflows takes the output's exclusive lock at
// its first flush and keeps it to its end, so no other thread's entry comes between its
// pieces. Used only by the thread that made it.
class TlsBufferedLogWriter final : public virtual Writer, public ObjectImpl {
public:
   static constexpr int32_t kBufferSize = 2048;

   TlsBufferedLogWriter();
   ~TlsBufferedLogWriter() override;

   // Appends to the buffer; bytes written while idle are dropped. Inline: every piece of
   // every message passes here.
   void Write(const void* data, int32_t length) override {
      if (output && data != nullptr && length > 0 && length <= kBufferSize - used) {
         std::memcpy(buffer + used, data, static_cast<size_t>(length));
         used += length;
      } else {
         WriteOverflow(data, length);
      }
   }
   void Close() override {}
   // Takes the exclusive lock unless held, and hands the buffer to the output.
   void Flush() override;

   // Binds the writer and writes the line prefix; a failing prefix is dropped.
   void BeginEntry(int32_t level, const std::string& loggerName, LogOutputImpl* output);
   // Hands the rest to the output, releases what the entry holds and makes the writer idle;
   // never throws.
   void FinishEntry() noexcept;
   bool IsIdle() const { return !output; }

private:
   // The rest of Write: idle, nothing to write, or more than the buffer has room for.
   void WriteOverflow(const void* data, int32_t length);
   void WritePrefix(const std::string& loggerName);

   // The date is formatted once a day and the zone only when the offset changes.
   int32_t cachedDay = -1;
   int32_t cachedMonth = -1;
   int32_t cachedYear = -1;
   char dateText[12] = {};
   int32_t cachedZoneOffset = 0;
   std::string zoneText = "Z";
   Ref<LogOutputImpl> output;
   bool holdsExclusive = false;
   int32_t entryLevel = 0;
   const System::ThreadId threadId;
   int32_t used = 0;
   char buffer[kBufferSize];
};

} // namespace Pelion::Service
