// Named values read from "name = value" files, typed on their first read.
#pragma once

#include "lib/user/msg.h"

// Value types; DICT_ANY is a text not yet typed.
enum DictionaryType {
   DICT_ANY = 0,
   DICT_STRING = 1,   // char *
   DICT_BOOL = 2,     // bool
   DICT_LONG = 3,     // int32_t
   DICT_DOUBLE = 4,   // double
   DICT_TRISTATE = 5, // int32_t: 0 false, 1 true, -1 default
   DICT_INT64 = 6,    // int64_t
};

// Names are case-insensitive. Not thread safe: callers serialise access.
struct Dictionary;

Dictionary* Dictionary_Create();
void Dictionary_Free(Dictionary* dict); // null is ignored
// Removes every entry and forgets the encoding.
void Dictionary_Clear(Dictionary* dict);
// Replaces the content with the file's ("-" reads standard input; null only clears).
// Messages for the user are appended at the end of *errors (errors may be null).
// On false the entries read before the failure stay.
bool Dictionary_Load(Dictionary* dict, const char* fileName, MsgList** errors);
bool Dictionary_IsDefined(Dictionary* dict, const char* name);
// Pointer to the value of `name` as `type` (pointing to char *, bool, int32_t, double or
// int64_t). pDefault points to a value of that type (null: the type's zero). A missing name
// gives a constant for zero-like defaults, else a new defaulted entry; an untyped entry takes
// the type, a bad text giving the default. The pointer stays valid while the entry lives.
const void* Dictionary_Get(Dictionary* dict, const void* pDefault, DictionaryType type,
                           const char* name);
