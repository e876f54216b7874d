// The process-wide preferences: created once, then looked up for the life of the process.
#include <atomic>

#include "lib/log/log.h"
#include "lib/misc/util.h"
#include "lib/user/preference.h"
#include "lib/user/preferenceState.h"

namespace {

std::atomic<PreferenceState*> preferenceState{nullptr};

} // namespace

bool Preference_Init() {
   if (preferenceState.load() == nullptr) {
      PreferenceState* created = PreferenceCreateState();
      PreferenceState* expected = nullptr;
      if (!preferenceState.compare_exchange_strong(expected, created)) {
         PreferenceDestroyState(created);
      }
   }
   return true;
}

const void* PreferenceGet(const void* pDefault, DictionaryType type, const char* name) {
   PreferenceState* state = preferenceState.load();
   if (state == nullptr) {
      Log("PREF early PreferenceGet(%s), using default\n", name);
      return pDefault;
   }
   return PreferenceStateGet(state, pDefault, type, name);
}

char* Preference_GetString(const char* defaultValue, const char* name) {
   const char* value = *static_cast<char* const*>(PreferenceGet(&defaultValue, DICT_STRING, name));
   return Util_SafeStrdup(value);
}
