// Loading a dictionary file: lines, entries and the encoding of the values.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/dict/dictll.h"
#include "lib/log/err.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/posix.h"
#include "lib/unicode/unicode.h"
#include "lib/user/dictionaryInt.h"

namespace {

enum ParseResult { kParseOk = 0, kParseSoftError = 1, kParseError = 2 };

// More soft errors than this end the load.
const int kMaxSoftErrors = 100;

// Appends the variant of a message family that fits what the dictionary knows of its
// position: no file, a file but no line, or both. The rest arguments are texts.
void AppendPositioned(Dictionary* dict, MsgList** errors, const char* noFile, const char* noLine,
                      const char* full, const char* a = nullptr, const char* b = nullptr,
                      const char* c = nullptr) {
   MsgList** end = DictionaryErrorsEnd(errors);
   if (dict->fileName == nullptr) {
      MsgList_Append(end, noFile, a, b, c);
   } else if (dict->lineNumber <= 0) {
      MsgList_Append(end, noLine, dict->fileName, a, b, c);
   } else {
      MsgList_Append(end, full, dict->fileName, dict->lineNumber, a, b, c);
   }
}

char* EscapeForDisplay(const char* text) {
   return Unicode_EscapeBuffer(text, strlen(text), STRING_ENCODING_UTF8);
}

void AppendBadInput(Dictionary* dict, MsgList** errors, const char* name, const char* value,
                    StringEncoding encoding) {
   char* shown = EscapeForDisplay(value);
   AppendPositioned(dict, errors,
                    "@&!*@*@(msg.dictionary.badEncodedInputNoFile)Value \"%s\" for variable "
                    "\"%s\" is not valid in encoding \"%s\".\n",
                    "@&!*@*@(msg.dictionary.badEncodedInputNoLine)File \"%s\": Value \"%s\" for "
                    "variable \"%s\" is not valid in encoding \"%s\".\n",
                    "@&!*@*@(msg.dictionary.badEncodedInput)File \"%s\" line %d: Value \"%s\" for "
                    "variable \"%s\" is not valid in encoding \"%s\".\n",
                    shown, name, Unicode_EncodingEnumToName(encoding));
   free(shown);
}

// A value read from a file ends at its first NUL byte, so it is measured in bytes even in an
// encoding of 16- or 32-bit units (whose own terminator the buffer does not have).
ssize_t TextLength(const char* text) {
   return static_cast<ssize_t>(strlen(text));
}

bool IsTextEntry(const DictionaryEntry* e) {
   return (e->type == DICT_ANY || e->type == DICT_STRING) && e->value.text != nullptr;
}

// Sets the encoding of the values' source (by name, or else by identifier) and converts every
// text entry read so far to UTF-8; on failure nothing changes.
bool SetEncoding(Dictionary* dict, const char* encodingName, StringEncoding encoding,
                 MsgList** errors) {
   if (encodingName != nullptr) {
      encoding = UnicodeIANALookup(encodingName);
      // A set of the table that this host's converter cannot open is just as unusable.
      if (encoding == STRING_ENCODING_UNKNOWN || !Unicode_IsBufferValid("", 0, encoding)) {
         AppendPositioned(dict, errors,
                          "@&!*@*@(msg.dictionary.unknownEncodingNoFile)Character encoding "
                          "\"%s\" is not supported.\n",
                          "@&!*@*@(msg.dictionary.unknownEncodingNoLine)File \"%s\": Character "
                          "encoding \"%s\" is not supported.\n",
                          "@&!*@*@(msg.dictionary.unknownEncoding)File \"%s\" (line %d) "
                          "specifies a character encoding (%s) that is not supported.\n",
                          encodingName);
         return false;
      }
   } else {
      encoding = Unicode_ResolveEncoding(encoding);
      if (!Unicode_IsEncodingValid(encoding)) {
         return false;
      }
   }

   if (dict->encoding != kDictionaryNoEncoding) {
      if (dict->encoding == encoding) {
         return true;
      }
      AppendPositioned(dict, errors,
                       "@&!*@*@(msg.dictionary.hasEncodingNoFile)The dictionary already has "
                       "encoding \"%s\".\n",
                       "@&!*@*@(msg.dictionary.hasEncodingNoLine)File \"%s\" already has "
                       "encoding \"%s\".\n",
                       "@&!*@*@(msg.dictionary.hasEncoding)File \"%s\" (line %d) already has "
                       "encoding \"%s\".\n",
                       Unicode_EncodingEnumToName(dict->encoding));
      return false;
   }

   for (DictionaryEntry* e = dict->entries; e != nullptr; e = e->next) {
      if (IsTextEntry(e) &&
          !Unicode_IsBufferValid(e->value.text, TextLength(e->value.text), encoding)) {
         AppendBadInput(dict, errors, e->name, e->value.text, encoding);
         return false;
      }
   }
   for (DictionaryEntry* e = dict->entries; e != nullptr; e = e->next) {
      if (IsTextEntry(e)) {
         char* converted =
             Unicode_AllocWithLength(e->value.text, TextLength(e->value.text), encoding);
         DictionaryFreeText(e->value.text);
         e->value.text = converted;
      }
   }
   dict->encoding = encoding;
   return true;
}

bool IsEncodingName(const char* name) {
   static const char* const kNames[] = {"config.encoding", "preferences.encoding",
                                        "vmlist.encoding", "snapshot.encoding"};
   for (const char* n : kNames) {
      if (strcasecmp(name, n) == 0) {
         return true;
      }
   }
   return name[0] == '.' && strcasecmp(name, ".encoding") == 0;
}

bool IsAscii(const char* s) {
   for (; *s != '\0'; s++) {
      if (static_cast<unsigned char>(*s) >= 0x80) {
         return false;
      }
   }
   return true;
}

bool IsBlankOrComment(const char* line) {
   line += strspn(line, " \t");
   return *line == '\0' || *line == '#';
}

// One line read from the file; takes name and value.
ParseResult ParseReadLine(Dictionary* dict, const char* line, char* name, char* value,
                          MsgList** errors) {
   dict->lineNumber++;

   if (name == nullptr) {
      if (IsBlankOrComment(line)) {
         DictionaryAddLine(dict, line, nullptr);
         return kParseOk;
      }
      char* shown = EscapeForDisplay(line);
      Log("%s: syntax error with line, \"%s\".\n", "DictionaryParseReadLine", shown);
      free(shown);
      AppendPositioned(dict, errors,
                       "@&!*@*@(msg.dictionary.read.syntaxErrorNoFile)Syntax error.\n",
                       "@&!*@*@(msg.dictionary.read.syntaxErrorNoLine)File \"%s\": Syntax "
                       "error.\n",
                       "@&!*@*@(msg.dictionary.read.syntaxError)File \"%s\" line %d: Syntax "
                       "error.\n");
      return kParseError;
   }

   ParseResult result = kParseOk;
   if (IsEncodingName(name)) {
      result =
          SetEncoding(dict, value, STRING_ENCODING_UNKNOWN, errors) ? kParseOk : kParseSoftError;
   } else if (name[0] == '.') {
      Log("%s: \"%s\" line %d: unrecognized metavariable \"%s\"\n", "DictionaryParseReadLine",
          dict->fileName, dict->lineNumber, name);
   } else if (Dictionary_IsDefined(dict, name)) {
      AppendPositioned(dict, errors,
                       "@&!*@*@(msg.dictionary.alreadyDefinedNoFile)Variable \"%s\" is already "
                       "defined.\n",
                       "@&!*@*@(msg.dictionary.alreadyDefinedNoLine)File \"%s\": Variable \"%s\" "
                       "is already defined.\n",
                       "@&!*@*@(msg.dictionary.alreadyDefined)File \"%s\" line %d: Variable "
                       "\"%s\" is already defined.\n",
                       name);
      DictionaryAddLine(dict, line, nullptr);
      result = kParseSoftError;
   } else if (!IsAscii(name)) {
      char* shown = EscapeForDisplay(name);
      MsgList_Append(DictionaryErrorsEnd(errors),
                     "@&!*@*@(msg.dictionary.nameNotASCII)File \"%s\" line %d: Variable \"%s\" "
                     "is not valid ASCII.\n",
                     dict->fileName, dict->lineNumber, shown);
      free(shown);
      result = kParseError;
   } else if (dict->encoding != kDictionaryNoEncoding &&
              !Unicode_IsBufferValid(value, TextLength(value), dict->encoding)) {
      AppendBadInput(dict, errors, name, value, dict->encoding);
      result = kParseError;
   } else {
      DictionaryValue v;
      if (dict->encoding == kDictionaryNoEncoding) {
         v.text = value;
      } else {
         v.text = Unicode_AllocWithLength(value, TextLength(value), dict->encoding);
         DictionaryFreeText(value);
      }
      DictionaryEntry* e = DictionaryAddEntry(dict, name, DICT_ANY, v, false);
      e->line = DictionaryAddLine(dict, line, e);
      return kParseOk;
   }
   DictionaryFreeText(name);
   DictionaryFreeText(value);
   return result;
}

// A file without an encoding line is read in UTF-8 when it starts with a byte-order mark,
// else in the default encoding.
bool SetEncodingAtEnd(Dictionary* dict, bool byteOrderMark, StringEncoding defaultEncoding,
                      MsgList** errors) {
   if (byteOrderMark && Unicode_ResolveEncoding(defaultEncoding) != STRING_ENCODING_UTF8) {
      MsgList** end = DictionaryErrorsEnd(errors);
      if (SetEncoding(dict, nullptr, STRING_ENCODING_UTF8, errors)) {
         return true;
      }
      if (end != nullptr) {
         MsgList_Free(*end);
         *end = nullptr;
      }
   }
   if (SetEncoding(dict, nullptr, defaultEncoding, errors)) {
      return true;
   }
   MsgList_Append(DictionaryErrorsEnd(errors),
                  "@&!*@*@(msg.dictionary.badDefaultEncoding)An error occurred while decoding "
                  "file \"%s\" using the default character encoding.\n",
                  dict->fileName);
   return false;
}

bool ReadLines(Dictionary* dict, FILE* stream, StringEncoding defaultEncoding, MsgList** errors) {
   dict->lineNumber = 0;
   bool byteOrderMark = DictLL_ReadUTF8BOM(stream);
   int softErrors = 0;

   for (;;) {
      char* line;
      char* name;
      char* value;
      int status = DictLL_ReadLine(stream, &line, &name, &value);
      if (status == 1) {
         break;
      }
      if (status == 0) {
         MsgList_Append(DictionaryErrorsEnd(errors),
                        "@&!*@*@(msg.dictionary.read.readError)File \"%s\" line %d: %s.\n",
                        dict->fileName, dict->lineNumber, Err_ErrString());
         return false;
      }
      ParseResult r = ParseReadLine(dict, line, name, value, errors);
      free(line);
      switch (r) {
      case kParseOk:
         break;
      case kParseSoftError:
         if (++softErrors > kMaxSoftErrors) {
            Log("%s: \"%s\" line %d: too many duplicate entries in dictionary, quitting.\n",
                "DictionaryReadLines", dict->fileName, dict->lineNumber);
            return false;
         }
         break;
      case kParseError:
         return false;
      default:
         Panic("NOT_REACHED %s:%d\n", "zindle/lib/user/dictionary", 1265);
      }
   }
   dict->lineNumber = 0;
   if (softErrors > 0) {
      return false;
   }
   if (dict->encoding != kDictionaryNoEncoding) {
      return true;
   }
   return SetEncodingAtEnd(dict, byteOrderMark, defaultEncoding, errors);
}

bool Load(Dictionary* dict, const char* fileName, StringEncoding defaultEncoding,
          MsgList** errors) {
   bool isStdin = fileName != nullptr && strcmp(fileName, "-") == 0;
   FILE* stream = nullptr;
   if (fileName != nullptr && !isStdin) {
      stream = Posix_Fopen(fileName, "r");
      if (stream == nullptr) {
         const char* error = Err_ErrString();
         MsgList_Append(DictionaryErrorsEnd(errors),
                        "@&!*@*@(msg.dictionary.load.openFailed)Cannot open file \"%s\": %s.\n",
                        fileName, error);
         Log("%s: Cannot open file \"%s\": %s.\n", "DictionaryLoad", fileName, error);
         return false;
      }
      struct stat st;
      if (fstat(fileno(stream), &st) != 0) {
         const char* error = Err_ErrString();
         MsgList_Append(DictionaryErrorsEnd(errors),
                        "@&!*@*@(msg.dictionary.load.statFailed)Unable to get information about "
                        "file \"%s\": %s.\n",
                        fileName, error);
         Log("%s: Unable to get information about file \"%s\": %s.\n", "DictionaryLoad", fileName,
             error);
         fclose(stream);
         return false;
      }
      if (S_ISDIR(st.st_mode)) {
         MsgList_Append(DictionaryErrorsEnd(errors),
                        "@&!*@*@(msg.dictionary.load.isDirectory)\"%s\" is a directory.\n",
                        fileName);
         Log("%s: \"%s\" is a directory.\n", "DictionaryLoad", fileName);
         fclose(stream);
         return false;
      }
   }

   Dictionary_Clear(dict);
   if (fileName == nullptr) {
      return true;
   }
   dict->fileName = isStdin ? "<stdin>" : fileName;
   bool ok = ReadLines(dict, isStdin ? stdin : stream, defaultEncoding, errors);
   dict->fileName = nullptr;
   dict->lineNumber = 0;
   if (!isStdin) {
      fclose(stream);
   }
   return ok;
}

} // namespace

bool Dictionary_Load(Dictionary* dict, const char* fileName, MsgList** errors) {
   return Load(dict, fileName, STRING_ENCODING_DEFAULT, errors);
}
