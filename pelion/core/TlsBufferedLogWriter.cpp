// The per-thread buffer in which one log entry is assembled: prefix, message, newline.
#include "pelion/core/TlsBufferedLogWriter.h"

#include "pelion/core/DateTime.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogLineSettings.h"
#include "pelion/core/LogOutputImpl.h"
#include "pelion/core/LoggerTlsState.h"

#include <cstring>

namespace Pelion::Service {

namespace {

// A piece this long gains nothing from being copied into the buffer first.
constexpr int32_t kMaxBufferedPiece = 1023;

} // namespace

TlsBufferedLogWriter::TlsBufferedLogWriter() : threadId(System::GetCurrentThreadId()) {}

TlsBufferedLogWriter::~TlsBufferedLogWriter() = default;

void TlsBufferedLogWriter::WriteOverflow(const void* data, int32_t length) {
   if (data == nullptr || length <= 0 || !output) {
      return;
   }
   Flush();
   if (length <= kMaxBufferedPiece) {
      std::memcpy(buffer, data, static_cast<size_t>(length));
      used = length;
   } else {
      output->Write(entryLevel, data, length);
   }
}

void TlsBufferedLogWriter::Flush() {
   if (!output) {
      return;
   }
   if (!holdsExclusive) {
      output->Lock();
      holdsExclusive = true;
   }
   if (used > 0) {
      output->Write(entryLevel, buffer, used);
      used = 0;
   }
}

void TlsBufferedLogWriter::BeginEntry(int32_t level, const std::string& loggerName,
                                      LogOutputImpl* entryOutput) {
   output = entryOutput;
   entryLevel = level;
   used = 0;
   try {
      WritePrefix(loggerName);
   } catch (...) {
      // The message still goes out, without its prefix or with part of it.
   }
}

void TlsBufferedLogWriter::FinishEntry() noexcept {
   try {
      if (GetUseFastPath() && !holdsExclusive) {
         output->WriteEntry(entryLevel, buffer, used);
      } else {
         Flush();
      }
   } catch (...) {
      // The entry is lost; the writer must still come back idle.
   }
   if (holdsExclusive) {
      try {
         output->Unlock();
      } catch (...) {
      }
   }
   holdsExclusive = false;
   used = 0;
   output = nullptr;
}

void TlsBufferedLogWriter::WritePrefix(const std::string& loggerName) {
   const System::DateTime now = System::DateTime::LocalNow();
   const int32_t year = now.century * 100 + now.year;
   if (now.day != cachedDay || now.month != cachedMonth || year != cachedYear) {
      System::DateTime::FormatDate(now, dateText);
      cachedDay = now.day;
      cachedMonth = now.month;
      cachedYear = year;
   }
   if (now.zoneOffset != cachedZoneOffset) {
      cachedZoneOffset = now.zoneOffset;
      zoneText = System::DateTime::FormatZone(now);
   }
   char timeText[14];
   System::DateTime::FormatTime(now, timeText, sizeof timeText);

   // Assembled by hand: the base library's printf engine cost a third of an entry. The head
   // is what "%sT%s%s %s %s[%p] [Originator@7351 sub=" (or the old form) gives; its parts
   // are bounded, so it always fits.
   const bool oldForm = GetUseOldLogPrefix();
   char head[130];
   size_t at = 0;
   auto append = [&](const char* text, size_t length) {
      std::memcpy(head + at, text, length);
      at += length;
   };
   auto appendText = [&](const char* text) { append(text, std::strlen(text)); };
   // The thread prints as the low 32 bits of its id, as %p does: upper-case, no "0x".
   auto appendThread = [&] {
      const uint32_t low = static_cast<uint32_t>(threadId);
      for (int shift = 28; shift >= 0; shift -= 4) {
         head[at++] = "0123456789ABCDEF"[(low >> shift) & 0xF];
      }
   };
   append(dateText, 10);
   head[at++] = 'T';
   appendText(timeText);
   append(zoneText.data(), zoneText.size());
   if (oldForm) {
      append(" [", 2);
      appendThread();
      head[at++] = ' ';
      appendText(LogLevelName(entryLevel));
      append(" '", 2);
   } else {
      head[at++] = ' ';
      appendText(LogLevelName(entryLevel));
      head[at++] = ' ';
      appendText(GetComponentName());
      head[at++] = '[';
      appendThread();
      static constexpr char kOriginator[] = "] [Originator@7351 sub=";
      append(kOriginator, sizeof kOriginator - 1);
   }
   Write(head, static_cast<int32_t>(at));
   Write(loggerName.data(), static_cast<int32_t>(loggerName.size()));
   if (oldForm) {
      Write("'", 1);
   }
   for (const auto& [key, value] : GetLoggerTlsState().context) {
      Write(" ", 1);
      Write(key.data(), static_cast<int32_t>(key.size()));
      Write("=", 1);
      Write(value.data(), static_cast<int32_t>(value.size()));
   }
   Write("] ", 2);
}

} // namespace Pelion::Service
