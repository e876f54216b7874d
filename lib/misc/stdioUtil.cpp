// Line reader for standard streams.
#include "lib/misc/stdioUtil.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Grows the line buffer; false (errno ENOMEM) when it cannot.
bool Grow(char** buf, size_t* size) {
   size_t newSize = *size < 64 ? 64 : *size * 2;
   char* bigger = static_cast<char*>(realloc(*buf, newSize));
   if (bigger == nullptr) {
      errno = ENOMEM;
      return false;
   }
   *buf = bigger;
   *size = newSize;
   return true;
}

StdIO_Status Fail(char* line, char** buf) {
   free(line);
   *buf = nullptr;
   return StdIO_Error;
}

} // namespace

StdIO_Status StdIO_ReadNextLine(FILE* stream, char** buf, size_t maxBufLength, size_t* count) {
   char* line = nullptr;
   size_t size = 0;
   size_t length = 0;
   bool atEnd = false;

   *buf = nullptr;
   for (;;) {
      // Keep room for the NUL.
      if (length + 1 >= size && !Grow(&line, &size)) {
         return Fail(line, buf);
      }
      int c = getc(stream);
      if (c == EOF) {
         atEnd = true;
         break;
      }
      if (c == '\n') {
         break;
      }
      if (c == '\r') {
         int next = getc(stream);
         if (next != '\n' && next != EOF && ungetc(next, stream) == EOF) {
            return Fail(line, buf);
         }
         break;
      }
      line[length++] = static_cast<char>(c);
      if (maxBufLength != 0 && length >= maxBufLength) {
         errno = E2BIG;
         return Fail(line, buf);
      }
   }

   bool failed = ferror(stream) != 0;
   clearerr(stream);
   if (atEnd && failed) {
      return Fail(line, buf);
   }
   if (atEnd && length == 0) {
      free(line);
      return StdIO_EOF;
   }
   line[length] = '\0';
   *buf = line;
   *count = length;
   return StdIO_Success;
}
