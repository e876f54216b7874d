// The preference layers of one process: their files, dictionaries and lookup.
#pragma once

#include "lib/user/dictionary.h"

struct PreferenceState;

// Reads the files that preferencePlatform and the system config name.
PreferenceState* PreferenceCreateState();
void PreferenceDestroyState(PreferenceState* state);
// The first layer that defines the name answers; when none does, the user-preferences layer
// answers with the default (recording it when it needs storage). Thread safe.
const void* PreferenceStateGet(PreferenceState* state, const void* pDefault, DictionaryType type,
                               const char* name);
