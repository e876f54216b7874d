// The dictionary's records, shared by the files of the dictionary module.
#pragma once

#include <cstdint>

#include "lib/user/dictionary.h"

struct HashTable;
struct DictionaryEntry;

// One line as read, kept in file order; entry is null for blanks, comments and duplicates.
struct DictionaryLine {
   DictionaryLine* next;
   char* text; // the line and "\n"
   DictionaryEntry* entry;
};

union DictionaryValue {
   char* text; // DICT_ANY and DICT_STRING; may be null
   bool boolean;
   int32_t number; // DICT_LONG and DICT_TRISTATE
   double real;
   int64_t number64;
};

struct DictionaryEntry {
   DictionaryEntry* next;
   char* name;
   DictionaryType type;
   DictionaryValue value;
   bool defaulted; // made by Dictionary_Get from its default
   DictionaryLine* line;
};

struct Dictionary {
   DictionaryEntry* entries; // in order of creation
   DictionaryEntry** entriesTail;
   DictionaryLine* lines;
   DictionaryLine** linesTail;
   HashTable* index; // case-insensitive name -> entry; keys belong to the entries
   int numEntries;
   int32_t encoding;     // -2 while none is set
   const char* fileName; // set only while a file is read
   int lineNumber;
};

const int32_t kDictionaryNoEncoding = -2;

// A new entry at the end of the list, owning name and (for the text types) value.text.
DictionaryEntry* DictionaryAddEntry(Dictionary* dict, char* name, DictionaryType type,
                                    DictionaryValue value, bool defaulted);
// A new line record at the end of the line list.
DictionaryLine* DictionaryAddLine(Dictionary* dict, const char* text, DictionaryEntry* entry);
// Overwrites a text with zeros and frees it.
void DictionaryFreeText(char* text);

// Converts a text to `type` into *out. A bad text gives *pDefault when pDefault is set (else
// the parser's partial result) and a message on *errors (may be null) naming the value used.
void DictionaryConvertValue(const char* name, const char* text, DictionaryType type,
                            const void* pDefault, DictionaryValue* out, MsgList** errors);

// The link after the last message of *errors, or null when errors is null.
MsgList** DictionaryErrorsEnd(MsgList** errors);
