// Process-wide preferences read from fixed dictionary files and looked up in a fixed order.
#pragma once

#include "lib/user/dictionary.h"

// Creates the preferences once per process (later calls do nothing); returns true.
bool Preference_Init();
// Pointer to the value of `name` as `type` (see Dictionary_Get). Before Preference_Init it
// returns pDefault itself. The pointer stays valid for the life of the process.
const void* PreferenceGet(const void* pDefault, DictionaryType type, const char* name);
// A new copy of the string preference or of the default (null stays null). Caller frees.
char* Preference_GetString(const char* defaultValue, const char* name);

// Where the fixed files are and who the process runs as; tests point it elsewhere.
struct PreferencePlatform {
   const char* systemConfigFile; // "/etc/zembla/config"
   const char* defaultLibDir;    // "/usr/lib/zembla", when the system config has no "libdir"
   bool (*isSetUid)();           // true when the real and effective user ids differ
};
extern PreferencePlatform preferencePlatform;
