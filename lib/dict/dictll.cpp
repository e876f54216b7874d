// Reading, splitting and writing the lines of dictionary files.
#include "lib/dict/dictll.h"

#include <cstdlib>
#include <cstring>

#include "lib/log/panic.h"
#include "lib/misc/dynbuf.h"
#include "lib/misc/escape.h"
#include "lib/misc/stdioUtil.h"
#include "lib/misc/util.h"

namespace {

const char kEscapeChar = '|';

bool IsBlank(char c) {
   return c == ' ' || c == '\t';
}

const char* SkipBlanks(const char* p) {
   while (IsBlank(*p)) {
      p++;
   }
   return p;
}

// Bytes that would break the quoted form or the line structure when written raw.
struct EscapeTable {
   int flags[256];
   EscapeTable() : flags() {
      for (int c = 0x00; c <= 0x1F; c++) {
         flags[c] = c != '\t';
      }
      flags['"'] = 1;
      flags[static_cast<unsigned char>(kEscapeChar)] = 1;
      flags[0x7F] = 1;
   }
};

const EscapeTable kEscapeTable;

// Splits a NUL-terminated line; name and value stay null unless it is an entry.
void SplitLine(const char* text, char** name, char** value) {
   *name = nullptr;
   *value = nullptr;

   const char* p = SkipBlanks(text);
   const char* nameStart = p;
   while (*p != '\0' && !IsBlank(*p) && *p != '#' && *p != '=') {
      p++;
   }
   const char* nameEnd = p;
   p = SkipBlanks(p);
   if (nameEnd == nameStart || *p != '=') {
      return;
   }
   p = SkipBlanks(p + 1);

   const char* valueStart;
   const char* valueEnd;
   if (*p == '"') {
      valueStart = ++p;
      while (*p != '\0' && *p != '"') {
         p++;
      }
      if (*p != '"') {
         return;
      }
      valueEnd = p++;
   } else {
      valueStart = p;
      while (*p != '\0' && !IsBlank(*p) && *p != '#') {
         p++;
      }
      valueEnd = p;
   }
   p = SkipBlanks(p);
   if (*p != '\0' && *p != '#') {
      return;
   }

   char* unescaped = Escape_Undo(kEscapeChar, valueStart, valueEnd - valueStart, nullptr);
   if (unescaped == nullptr) {
      Panic("VERIFY %s:%d\n", "zindle/lib/dict/dictll", 276);
   }
   *name = Util_SafeStrndup(nameStart, nameEnd - nameStart);
   *value = unescaped;
}

} // namespace

const char* DictLL_UnmarshalLine(const char* buf, size_t length, char** line, char** name,
                                 char** value) {
   *line = nullptr;
   *name = nullptr;
   *value = nullptr;
   if (length == 0) {
      return nullptr;
   }
   const char* lineFeed = static_cast<const char*>(memchr(buf, '\n', length));
   size_t lineLength = lineFeed != nullptr ? lineFeed - buf : length;
   const char* next = lineFeed != nullptr ? lineFeed + 1 : buf + length;

   // A NUL inside the line ends what is parsed of it.
   *line = Util_SafeStrndup(buf, lineLength);
   SplitLine(*line, name, value);
   return next;
}

int DictLL_ReadLine(FILE* stream, char** line, char** name, char** value) {
   *line = nullptr;
   *name = nullptr;
   *value = nullptr;

   char* buf = nullptr;
   size_t length = 0;
   switch (StdIO_ReadNextLine(stream, &buf, 0, &length)) {
   case StdIO_Error:
      return 0;
   case StdIO_EOF:
      return 1;
   case StdIO_Success:
      if (length == 0) {
         *line = Util_SafeStrdup("");
      } else {
         DictLL_UnmarshalLine(buf, length, line, name, value);
      }
      free(buf);
      return 2;
   default:
      Panic("NOT_IMPLEMENTED %s:%d\n", "zindle/lib/dict/dictll", 349);
   }
}

bool DictLL_MarshalLine(DynBuf* output, const char* name, const char* value) {
   if (value == nullptr) {
      value = "";
   }
   if (name == nullptr) {
      size_t length = strlen(value);
      return (length == 0 || DynBuf_Append(output, value, length)) &&
             DynBuf_Append(output, "\n", 1);
   }

   size_t escapedLength;
   char* escaped =
       Escape_DoChar(kEscapeChar, kEscapeTable.flags, value, strlen(value), &escapedLength);
   if (escaped == nullptr) {
      return false;
   }
   bool ok = DynBuf_Append(output, name, strlen(name)) && DynBuf_Append(output, " = \"", 4) &&
             DynBuf_Append(output, escaped, escapedLength) && DynBuf_Append(output, "\"\n", 2);
   free(escaped);
   return ok;
}

bool DictLL_ReadUTF8BOM(FILE* stream) {
   if (stream == stdin) {
      return false;
   }
   static const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
   unsigned char head[3];
   if (fread(head, 1, sizeof head, stream) == sizeof head && memcmp(head, kMark, 3) == 0) {
      return true;
   }
   rewind(stream);
   return false;
}
