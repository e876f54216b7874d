// The dump writer's buffering.
#include "qor/csi/kel/service/KelDumpWriter.h"

#include "ostra/LogAt.h"

#include <cstring>
#include <string>

void KelDumpWriter::Write(const void* data, int32_t length) {
   if (length <= 0) {
      return;
   }
   const char* bytes = static_cast<const char*>(data);
   if (count + length > kMaxPiece) {
      Emit();
      // The partial line Emit keeps (after the line end it starts with) would not fit beside
      // the piece: it goes out on its own, before the piece.
      if (count + length > kMaxPiece && count > 1) {
         LogPiece(buffer, count);
         count = 0;
      }
   }
   if (length > kMaxPiece) {
      LogPiece(bytes, length);
      return;
   }
   std::memcpy(buffer + count, bytes, static_cast<size_t>(length));
   count += length;
}

void KelDumpWriter::Flush() {
   if (count >= 1) {
      Emit();
   }
}

void KelDumpWriter::Emit() {
   const void* found = memrchr(buffer, '\n', static_cast<size_t>(count));
   const int32_t at = found == nullptr ? -1 : int32_t(static_cast<const char*>(found) - buffer);
   if (at >= 1) {
      LogPiece(buffer, at);
      std::memmove(buffer, buffer + at, static_cast<size_t>(count - at));
      count -= at;
      return;
   }
   LogPiece(buffer, count);
   count = 0;
}

void KelDumpWriter::LogPiece(const char* bytes, int32_t length) {
   Ostra::LogAt(logger.Get(), Pelion::Service::kLogInfo, "%1",
                std::string(bytes, static_cast<size_t>(length)));
}
