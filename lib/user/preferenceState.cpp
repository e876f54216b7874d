// The five preference layers, read once from their files and searched in order.
#include <unistd.h>

#include <cstdlib>

#include "lib/lock/userlock.h"
#include "lib/log/log.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/user/preference.h"
#include "lib/user/preferenceState.h"

namespace {

bool IdsDiffer() {
   return getuid() != geteuid();
}

// Lookup order: an earlier layer wins.
enum Layer {
   kSiteSettings,
   kUserPreferences,
   kUserConfig,
   kSystemConfig,
   kSiteConfig,
   kNumLayers,
};

const MX_Rank kPreferenceLockRank = 0xf0007100;

void LoadLayer(Dictionary* dict, const char* fileName) {
   MsgList* messages = nullptr;
   if (!Dictionary_Load(dict, fileName, &messages)) {
      Log("PREF Optional preferences file not found at %s. Using default values.\n", fileName);
   }
   MsgList_Free(messages);
}

} // namespace

PreferencePlatform preferencePlatform = {"/etc/zembla/config", "/usr/lib/zembla", IdsDiffer};

struct PreferenceState {
   MXUserRecLock* lock;
   Dictionary* dicts[kNumLayers];
   char* fileNames[kNumLayers]; // null for a layer without file
};

PreferenceState* PreferenceCreateState() {
   PreferenceState* state = static_cast<PreferenceState*>(Util_SafeCalloc(1, sizeof *state));
   state->lock = MXUser_CreateRecLock("preferenceLock", kPreferenceLockRank);
   for (Dictionary*& dict : state->dicts) {
      dict = Dictionary_Create();
   }

   Dictionary* system = state->dicts[kSystemConfig];
   state->fileNames[kSystemConfig] = Util_SafeStrdup(preferencePlatform.systemConfigFile);
   LoadLayer(system, state->fileNames[kSystemConfig]);

   bool noUserDefault = false;
   bool userPreferences = !*static_cast<const bool*>(
       Dictionary_Get(system, &noUserDefault, DICT_BOOL, "disableUserPreferences"));
   if (!userPreferences) {
      Log("PREF Disabling user preferences because disableUserPreferences is set.\n");
   }

   // A text default: a system config without "libdir" keeps a defaulted entry for it.
   const char* libDirDefault = preferencePlatform.defaultLibDir;
   const char* libDir =
       *static_cast<char* const*>(Dictionary_Get(system, &libDirDefault, DICT_STRING, "libdir"));
   state->fileNames[kSiteSettings] = Str_SafeAsprintf(nullptr, "%s%s", libDir, "/settings");
   state->fileNames[kSiteConfig] = Str_SafeAsprintf(nullptr, "%s%s", libDir, "/config");

   if (userPreferences) {
      if (!preferencePlatform.isSetUid()) {
         state->fileNames[kUserConfig] = Util_ExpandString("~/.zembla/config");
         state->fileNames[kUserPreferences] = Util_ExpandString("~/.zembla/preferences");
      } else {
         Log("setuid: ignoring user's config and preferences\n");
      }
   }

   static const Layer kLoadOrder[] = {kSiteSettings, kSiteConfig, kUserConfig, kUserPreferences};
   for (Layer layer : kLoadOrder) {
      if (state->fileNames[layer] != nullptr) {
         LoadLayer(state->dicts[layer], state->fileNames[layer]);
      }
   }
   return state;
}

void PreferenceDestroyState(PreferenceState* state) {
   for (int i = 0; i < kNumLayers; i++) {
      Dictionary_Free(state->dicts[i]);
      free(state->fileNames[i]);
   }
   MXUser_DestroyRecLock(state->lock);
   free(state);
}

const void* PreferenceStateGet(PreferenceState* state, const void* pDefault, DictionaryType type,
                               const char* name) {
   MXUser_AcquireRecLock(state->lock);
   Dictionary* answering = state->dicts[kUserPreferences];
   for (Dictionary* dict : state->dicts) {
      if (Dictionary_IsDefined(dict, name)) {
         answering = dict;
         break;
      }
   }
   const void* value = Dictionary_Get(answering, pDefault, type, name);
   MXUser_ReleaseRecLock(state->lock);
   return value;
}
