// The current code set: chosen once from the environment and kept for the process.
#include "lib/unicode/codesetCurrent.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

#include "lib/misc/util.h"
#include "lib/unicode/codeset.h"

std::string CodeSetChooseCurrent(const char* filenameEncoding, bool brokenFilenames,
                                 const std::function<std::string()>& localeCodeSet) {
   // An empty variable counts as unset and falls through to the brokenFilenames test.
   if (filenameEncoding != nullptr && *filenameEncoding != '\0') {
      // strcspn stops at the first comma or at the end, so "ISO-8859-1,UTF-8" gives "ISO-8859-1".
      std::string first(filenameEncoding, strcspn(filenameEncoding, ","));
      return first == "@locale" ? localeCodeSet() : first;
   }
   if (brokenFilenames) {
      return localeCodeSet();
   }
   return "UTF-8";
}

std::string CodeSetLocaleCodeSet() {
   // The empty name reads the environment without changing the process's global locale, so the
   // answer does not depend on an earlier setlocale call.
   locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
   if (locale == static_cast<locale_t>(0)) {
      locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
   }
   if (locale == static_cast<locale_t>(0)) {
      return nl_langinfo(CODESET);
   }
   // Copied into a string first, because the returned pointer may not outlive the locale.
   std::string codeSet = nl_langinfo_l(CODESET, locale);
   freelocale(locale);
   return codeSet;
}

const char* CodeSet_GetCurrentCodeSet() {
   // No lock: a race computes the same name twice and the loser frees its copy.
   static std::atomic<char*> current{nullptr};
   // Acquire pairs with the release half of the exchange below, so whoever sees the pointer also
   // sees the characters behind it.
   char* known = current.load(std::memory_order_acquire);
   if (known != nullptr) {
      return known;
   }
   std::string chosen =
       CodeSetChooseCurrent(getenv("G_FILENAME_ENCODING"), getenv("G_BROKEN_FILENAMES") != nullptr,
                            CodeSetLocaleCodeSet);
   char* mine = Util_SafeStrdup(chosen.c_str());
   // A failed exchange stores the winner's pointer in known.
   if (!current.compare_exchange_strong(known, mine, std::memory_order_acq_rel)) {
      free(mine);
      return known;
   }
   return mine;
}
