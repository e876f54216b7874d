// Conversion of a dictionary text to its typed value.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "lib/log/panic.h"
#include "lib/user/dictionaryInt.h"

namespace {

// 1 true, 0 false, -1 neither.
int StringToBool(const char* text) {
   static const char* const kTrue[] = {"true", "t", "yes", "y", "on", "1"};
   static const char* const kFalse[] = {"false", "f", "no", "n", "off", "0"};
   if (*text == '\0') {
      return 1;
   }
   for (const char* word : kTrue) {
      if (strcasecmp(text, word) == 0) {
         return 1;
      }
   }
   for (const char* word : kFalse) {
      if (strcasecmp(text, word) == 0) {
         return 0;
      }
   }
   return -1;
}

void ConvertBool(const char* name, const char* text, const void* pDefault, bool* out,
                 MsgList** errors) {
   int b = StringToBool(text);
   if (b >= 0) {
      *out = b == 1;
      return;
   }
   *out = pDefault != nullptr && *static_cast<const bool*>(pDefault);
   MsgList_Append(errors,
                  "@&!*@*@(msg.dictionary.notBoolean)Value \"%s\" for variable \"%s\" is not a "
                  "valid boolean value. Using value \"%s\".\n",
                  text, name, *out ? "TRUE" : "FALSE");
}

void ConvertTristate(const char* name, const char* text, const void* pDefault, int32_t* out,
                     MsgList** errors) {
   int b = StringToBool(text);
   if (b >= 0) {
      *out = b;
      return;
   }
   if (strcasecmp(text, "default") == 0 || strcasecmp(text, "dontcare") == 0 ||
       strcasecmp(text, "auto") == 0) {
      *out = -1;
      return;
   }
   *out = pDefault != nullptr ? *static_cast<const int32_t*>(pDefault) : -1;
   MsgList_Append(errors,
                  "@&!*@*@(msg.dictionary.notTristate)Value \"%s\" for variable \"%s\" is not a "
                  "valid tristate value. Using value \"%s\".\n",
                  text, name,
                  *out == 0   ? "FALSE"
                  : *out == 1 ? "TRUE"
                              : "default");
}

bool StartsNegative(const char* text) {
   while (isspace(static_cast<unsigned char>(*text))) {
      text++;
   }
   return *text == '-';
}

// Signed 32-bit with the unsigned 32-bit range accepted as its bit pattern.
void ConvertLong(const char* name, const char* text, const void* pDefault, int32_t* out,
                 MsgList** errors) {
   char* end;
   errno = 0;
   long long v = strtoll(text, &end, 0);
   bool tooLarge = false;
   if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
      errno = 0;
      unsigned long long u = strtoull(text, &end, 0);
      unsigned long long magnitude = StartsNegative(text) ? 0 - u : u;
      tooLarge = errno == ERANGE || magnitude > UINT32_MAX;
      v = tooLarge ? -1 : static_cast<int32_t>(static_cast<uint32_t>(u));
   }
   *out = static_cast<int32_t>(v);
   if (tooLarge) {
      if (pDefault != nullptr) {
         *out = *static_cast<const int32_t*>(pDefault);
      }
      MsgList_Append(errors,
                     "@&!*@*@(msg.dictionary.integerTooBig)Value \"%s\" for variable \"%s\" is "
                     "too large. Using value \"%d\".\n",
                     text, name, *out);
   } else if (*end != '\0') {
      if (pDefault != nullptr) {
         *out = *static_cast<const int32_t*>(pDefault);
      }
      MsgList_Append(errors,
                     "@&!*@*@(msg.dictionary.notInteger)Value \"%s\" for variable \"%s\" is not "
                     "a valid integer value. Using value \"%d\".\n",
                     text, name, *out);
   }
}

void ConvertInt64(const char* name, const char* text, const void* pDefault, int64_t* out,
                  MsgList** errors) {
   char* end;
   errno = 0;
   *out = static_cast<int64_t>(strtoull(text, &end, 0));
   if (errno == ERANGE) {
      if (pDefault != nullptr) {
         *out = *static_cast<const int64_t*>(pDefault);
      }
      MsgList_Append(errors,
                     "@&!*@*@(msg.dictionary.integer64TooBig)Value \"%s\" for variable \"%s\" is "
                     "too large. Using value \"%Ld\".\n",
                     text, name, static_cast<long long>(*out));
   } else if (*end != '\0') {
      if (pDefault != nullptr) {
         *out = *static_cast<const int64_t*>(pDefault);
      }
      MsgList_Append(errors,
                     "@&!*@*@(msg.dictionary.notInteger64)Value \"%s\" for variable \"%s\" is not "
                     "a valid integer value. Using value \"%Ld\".\n",
                     text, name, static_cast<long long>(*out));
   }
}

void ConvertDouble(const char* name, const char* text, const void* pDefault, double* out,
                   MsgList** errors) {
   char* end;
   *out = strtod(text, &end);
   if (*end != '\0') {
      if (pDefault != nullptr) {
         *out = *static_cast<const double*>(pDefault);
      }
      MsgList_Append(errors,
                     "@&!*@*@(msg.dictionary.notFloat)Value \"%s\" for variable \"%s\" is not a "
                     "valid floating point value. Using value \"%f\".\n",
                     text, name, *out);
   }
}

} // namespace

void DictionaryConvertValue(const char* name, const char* text, DictionaryType type,
                            const void* pDefault, DictionaryValue* out, MsgList** errors) {
   MsgList** end = DictionaryErrorsEnd(errors);
   switch (type) {
   case DICT_STRING:
      out->text = const_cast<char*>(text);
      return;
   case DICT_BOOL:
      ConvertBool(name, text, pDefault, &out->boolean, end);
      return;
   case DICT_TRISTATE:
      ConvertTristate(name, text, pDefault, &out->number, end);
      return;
   case DICT_LONG:
      ConvertLong(name, text, pDefault, &out->number, end);
      return;
   case DICT_INT64:
      ConvertInt64(name, text, pDefault, &out->number64, end);
      return;
   case DICT_DOUBLE:
      ConvertDouble(name, text, pDefault, &out->real, end);
      return;
   default:
      Panic("NOT_REACHED %s:%d\n", "zindle/lib/user/dictionary_core", 345);
   }
}
