// The dictionary's records and its typed lookups.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/dict/dictll.h"
#include "lib/log/panic.h"
#include "lib/misc/dynbuf.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/util.h"
#include "lib/user/dictionaryInt.h"

namespace {

bool IsTextType(DictionaryType type) {
   return type == DICT_ANY || type == DICT_STRING;
}

void FreeEntry(DictionaryEntry* e) {
   DictionaryFreeText(e->name);
   if (IsTextType(e->type)) {
      DictionaryFreeText(e->value.text);
   }
   memset(e, 0, sizeof *e);
   free(e);
}

void FreeLine(DictionaryLine* l) {
   DictionaryFreeText(l->text);
   memset(l, 0, sizeof *l);
   free(l);
}

// Zero-like defaults are answered with a constant, so that looking up a missing name with
// them leaves nothing behind.
const char* const kNullText = nullptr;
const bool kFalse = false;
const bool kTrue = true;
const int32_t kZero = 0;
const int32_t kMinusOne = -1;
const double kZeroDouble = 0.0;
const int64_t kZero64 = 0;

const void* ConstantFor(DictionaryType type, const void* pDefault) {
   switch (type) {
   case DICT_ANY:
   case DICT_STRING:
      return pDefault == nullptr || *static_cast<char* const*>(pDefault) == nullptr ? &kNullText
                                                                                    : nullptr;
   case DICT_BOOL:
      return pDefault == nullptr || !*static_cast<const bool*>(pDefault) ? &kFalse : &kTrue;
   case DICT_LONG:
   case DICT_TRISTATE: {
      int32_t v = pDefault == nullptr ? 0 : *static_cast<const int32_t*>(pDefault);
      return v == 0 ? &kZero : v == -1 ? &kMinusOne : nullptr;
   }
   case DICT_DOUBLE: {
      double v = pDefault == nullptr ? 0.0 : *static_cast<const double*>(pDefault);
      return v == 0.0 && !std::signbit(v) ? &kZeroDouble : nullptr;
   }
   case DICT_INT64:
      return pDefault == nullptr || *static_cast<const int64_t*>(pDefault) == 0 ? &kZero64
                                                                                : nullptr;
   }
   return nullptr;
}

DictionaryValue CopyDefault(DictionaryType type, const void* pDefault) {
   DictionaryValue v;
   switch (type) {
   case DICT_ANY:
   case DICT_STRING:
      v.text = Util_SafeStrdup(*static_cast<char* const*>(pDefault));
      break;
   case DICT_BOOL:
      v.boolean = *static_cast<const bool*>(pDefault);
      break;
   case DICT_LONG:
   case DICT_TRISTATE:
      v.number = *static_cast<const int32_t*>(pDefault);
      break;
   case DICT_DOUBLE:
      v.real = *static_cast<const double*>(pDefault);
      break;
   case DICT_INT64:
      v.number64 = *static_cast<const int64_t*>(pDefault);
      break;
   }
   return v;
}

DictionaryEntry* Find(Dictionary* dict, const char* name) {
   void* found = nullptr;
   return HashTable_Lookup(dict->index, name, &found) ? static_cast<DictionaryEntry*>(found)
                                                      : nullptr;
}

} // namespace

void DictionaryFreeText(char* text) {
   if (text != nullptr) {
      memset(text, 0, strlen(text));
      free(text);
   }
}

DictionaryEntry* DictionaryAddEntry(Dictionary* dict, char* name, DictionaryType type,
                                    DictionaryValue value, bool defaulted) {
   DictionaryEntry* e = static_cast<DictionaryEntry*>(Util_SafeCalloc(1, sizeof *e));
   e->name = name;
   e->type = type;
   e->value = value;
   e->defaulted = defaulted;
   VERIFY(HashTable_Insert(dict->index, e->name, e));
   *dict->entriesTail = e;
   dict->entriesTail = &e->next;
   dict->numEntries++;
   return e;
}

DictionaryLine* DictionaryAddLine(Dictionary* dict, const char* text, DictionaryEntry* entry) {
   DynBuf buf;
   DynBuf_Init(&buf);
   if (!DictLL_MarshalLine(&buf, nullptr, text) || !DynBuf_Append(&buf, "", 1)) {
      Panic("Failed to marshal line: %s\n", text);
   }
   DictionaryLine* l = static_cast<DictionaryLine*>(Util_SafeCalloc(1, sizeof *l));
   l->text = static_cast<char*>(DynBuf_Detach(&buf));
   l->entry = entry;
   *dict->linesTail = l;
   dict->linesTail = &l->next;
   return l;
}

MsgList** DictionaryErrorsEnd(MsgList** errors) {
   if (errors == nullptr) {
      return nullptr;
   }
   while (*errors != nullptr) {
      errors = &(*errors)->next;
   }
   return errors;
}

Dictionary* Dictionary_Create() {
   Dictionary* dict = static_cast<Dictionary*>(Util_SafeCalloc(1, sizeof *dict));
   dict->entriesTail = &dict->entries;
   dict->linesTail = &dict->lines;
   dict->index = HashTable_Alloc(512, HASH_ISTRING_KEY, nullptr);
   dict->encoding = kDictionaryNoEncoding;
   return dict;
}

void Dictionary_Free(Dictionary* dict) {
   if (dict == nullptr) {
      return;
   }
   Dictionary_Clear(dict);
   HashTable_Free(dict->index);
   memset(dict, 0, sizeof *dict);
   free(dict);
}

void Dictionary_Clear(Dictionary* dict) {
   // The index borrows the names, so it goes before the entries that own them.
   HashTable_Clear(dict->index);
   for (DictionaryEntry* e = dict->entries; e != nullptr;) {
      DictionaryEntry* next = e->next;
      FreeEntry(e);
      e = next;
   }
   for (DictionaryLine* l = dict->lines; l != nullptr;) {
      DictionaryLine* next = l->next;
      FreeLine(l);
      l = next;
   }
   dict->entries = nullptr;
   dict->entriesTail = &dict->entries;
   dict->lines = nullptr;
   dict->linesTail = &dict->lines;
   dict->numEntries = 0;
   dict->encoding = kDictionaryNoEncoding;
}

bool Dictionary_IsDefined(Dictionary* dict, const char* name) {
   return Find(dict, name) != nullptr;
}

const void* Dictionary_Get(Dictionary* dict, const void* pDefault, DictionaryType type,
                           const char* name) {
   DictionaryEntry* e = Find(dict, name);
   if (e == nullptr) {
      if (static_cast<unsigned>(type) > DICT_INT64) {
         Panic("NOT_REACHED %s:%d\n", "zindle/lib/user/dictionary_core", 1440);
      }
      const void* constant = ConstantFor(type, pDefault);
      if (constant != nullptr) {
         return constant;
      }
      e = DictionaryAddEntry(dict, Util_SafeStrdup(name), type, CopyDefault(type, pDefault), true);
      return &e->value;
   }
   if (type == DICT_ANY || e->type == type) {
      return &e->value;
   }
   if (e->type != DICT_ANY) {
      // Typed on an earlier read as something else: its slot holds another kind of value.
      const void* constant = ConstantFor(type, pDefault);
      return constant != nullptr ? constant : pDefault;
   }
   char* text = e->value.text; // never null in an untyped entry
   DictionaryConvertValue(e->name, text, type, pDefault, &e->value, nullptr);
   e->type = type;
   if (type != DICT_STRING) {
      DictionaryFreeText(text);
   }
   return &e->value;
}
