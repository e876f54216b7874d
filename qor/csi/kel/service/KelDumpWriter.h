// The writer in front of the dump logger: it collects a dump's text and hands it to the
// logger in pieces of at most kMaxPiece bytes cut at line ends, so that a dump becomes a few
// large log entries rather than one per line.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <cstdint>

// Not locked: only the dump that holds the dump slot writes to it.
class KelDumpWriter : public virtual Pelion::Writer, public Pelion::ObjectImpl {
public:
   static constexpr int32_t kBufferSize = 10240;
   static constexpr int32_t kMaxPiece = kBufferSize - 2;

   explicit KelDumpWriter(Pelion::Service::Logger* logger) : logger(logger) {}

   // A piece longer than kMaxPiece is logged on its own after what is buffered.
   void Write(const void* data, int32_t length) override;
   // Logs what is buffered up to its last line end; a text without one is logged whole.
   void Flush() override;
   void Close() override {}

private:
   void Emit();
   void LogPiece(const char* bytes, int32_t length);

   char buffer[kBufferSize];
   int32_t count = 0;
   const Pelion::Ref<Pelion::Service::Logger> logger;
};
