// The line buffer: a 32 KB ring of whole lines (prefix, text, newline) kept until an output
// can take them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/log/logState.h"
#include "lib/string/utf8Boundary.h"

namespace {

LogLineBuffer* LogLineBufferGet(LogState* state) {
   if (state->lineBuffer == nullptr) {
      // Plain allocation: without memory the lines are dropped, the process goes on.
      LogLineBuffer* ring = static_cast<LogLineBuffer*>(calloc(1, sizeof *ring));
      char* data = static_cast<char*>(malloc(LOG_LINE_BUFFER_SIZE));
      if (ring == nullptr || data == nullptr) {
         free(ring);
         free(data);
         return nullptr;
      }
      ring->size = LOG_LINE_BUFFER_SIZE;
      ring->data = data;
      state->lineBuffer = ring;
   }
   return state->lineBuffer;
}

void RingAppend(LogLineBuffer* ring, const char* bytes, size_t length) {
   size_t first = std::min<size_t>(length, ring->size - ring->writePos);
   memcpy(ring->data + ring->writePos, bytes, first);
   memcpy(ring->data, bytes + first, length - first);
   ring->writePos = static_cast<uint32_t>((ring->writePos + length) % ring->size);
   ring->used += static_cast<uint32_t>(length);
}

// Copies `length` bytes that start `offset` bytes after the oldest one.
void RingPeek(const LogLineBuffer* ring, size_t offset, char* out, size_t length) {
   size_t start = (ring->readPos + offset) % ring->size;
   size_t first = std::min<size_t>(length, ring->size - start);
   memcpy(out, ring->data + start, first);
   memcpy(out + first, ring->data, length - first);
}

void RingDrop(LogLineBuffer* ring, size_t length) {
   ring->readPos = static_cast<uint32_t>((ring->readPos + length) % ring->size);
   ring->used -= static_cast<uint32_t>(length);
}

// Bytes of the oldest line, prefix and newline included; 0 when no whole line is kept.
// The search starts after the prefix, whose bytes (the thread name) are not text.
size_t RingLineLength(const LogLineBuffer* ring) {
   for (size_t offset = LOG_PREFIX_SIZE; offset < ring->used; offset++) {
      if (ring->data[(ring->readPos + offset) % ring->size] == '\n') {
         return offset + 1;
      }
   }
   return 0;
}

} // namespace

void LogLineBufferWrite(LogState* state, const LogLinePrefix* prefix, const char* text,
                        size_t length, bool addNewline) {
   LogLineBuffer* ring = LogLineBufferGet(state);
   if (ring == nullptr) {
      return;
   }
   if (LOG_PREFIX_SIZE + length + (addNewline ? 1 : 0) > ring->size) {
      length = StrUtf8Boundary(text, ring->size - LOG_PREFIX_SIZE - 1);
      addNewline = true;
   }
   size_t needed = LOG_PREFIX_SIZE + length + (addNewline ? 1 : 0);
   while (ring->size - ring->used < needed) {
      size_t oldest = RingLineLength(ring);
      RingDrop(ring, oldest != 0 ? oldest : ring->used);
   }
   RingAppend(ring, prefix->bytes, LOG_PREFIX_SIZE);
   RingAppend(ring, text, length);
   if (addNewline) {
      RingAppend(ring, "\n", 1);
   }
}

void LogLineBufferFlush(LogState* state) {
   LogLineBuffer* ring = state->lineBuffer;
   if (ring == nullptr || ring->used == 0) {
      return;
   }
   char local[LOG_LOCAL_BUFFER_SIZE];
   char* spare = state->flushBuffer.exchange(nullptr);
   char* buffer = spare != nullptr ? spare : local;
   size_t size = spare != nullptr ? LOG_SPARE_BUFFER_SIZE : sizeof local;

   // Each line leaves the ring before it is written: the outputs release the lock meanwhile.
   size_t lineLength;
   while (ring->used > 0 && (lineLength = RingLineLength(ring)) != 0) {
      LogLinePrefix prefix;
      RingPeek(ring, 0, prefix.bytes, LOG_PREFIX_SIZE);
      size_t textLength = lineLength - LOG_PREFIX_SIZE;
      if (textLength <= size - 1) {
         RingPeek(ring, LOG_PREFIX_SIZE, buffer, textLength);
      } else {
         RingPeek(ring, LOG_PREFIX_SIZE, buffer, size - 2);
         textLength = StrUtf8Boundary(buffer, size - 2);
         buffer[textLength++] = '\n';
      }
      buffer[textLength] = '\0';
      RingDrop(ring, lineLength);
      LogWriteToOutputs(state, &prefix, true, buffer, textLength);
   }

   if (spare != nullptr) {
      LogReturnSpare(state->flushBuffer, spare);
   }
}
