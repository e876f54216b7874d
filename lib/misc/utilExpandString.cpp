// Expansion of a leading tilde and of "$NAME" references in file names.
#include "lib/misc/util.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include "lib/log/log.h"
#include "lib/misc/posix.h"
#include "lib/string/str.h"

// Stands in for both "~" and "~user". The text is copied during expansion and never freed here.
char* gHomeDirOverride = nullptr;

namespace {

constexpr int kMaxPieces = 100;

// One stretch of the input. At first text points into the caller's string and is not
// NUL-terminated, so length must be used; after a replacement text and owned are the same pointer.
struct Piece {
   const char* text;
   size_t length;
   char* owned; // replacement text owned by the piece, or null
};

// The ASCII test keeps bytes above 127 out of names whatever the locale. NUL is no name character
// either, so a scan with this test stops at the end of the string.
bool IsNameChar(char c) {
   return isascii(static_cast<unsigned char>(c)) &&
          (isalnum(static_cast<unsigned char>(c)) || c == '_');
}

// Home directory for a "~" or "~user" piece, or null (logged) when there is none.
const char* HomeDirectory(const char* user, size_t userLength) {
   if (gHomeDirOverride != nullptr) {
      return gHomeDirOverride;
   }
   if (userLength == 0) {
      const char* home = Posix_Getenv("HOME");
      if (home == nullptr) {
         Log("Could not expand environment variable HOME.\n");
      }
      return home;
   }
   // The user name ends at the piece's length, not at a NUL, so the lookup needs a terminated
   // copy.
   char* name = Util_SafeStrndup(user, userLength);
   struct passwd* pw = Posix_Getpwnam(name);
   const char* home = nullptr;
   if (pw == nullptr) {
      Log("Could not get passwd for user '%s'.\n", name);
   } else if (pw->pw_dir == nullptr) {
      Log("Could not get home directory for user.\n");
   } else {
      home = pw->pw_dir;
   }
   free(name);
   // The caller does not own this text and must copy it, not free it.
   return home;
}

// Replacement of a "$NAME" reference; the result is a new string.
char* ExpandVariable(const char* name, const char* input) {
   // The environment comes first, so a variable named PID or USER that is set wins over the
   // built-in value. That lookup uses the name as written, while the built-in names match in
   // either case: "$pid" works too.
   const char* value = Posix_Getenv(name);
   if (value != nullptr) {
      return Util_SafeStrdup(value);
   }
   if (strcasecmp(name, "PID") == 0) {
      char pid[16];
      Str_Snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
      return Util_SafeStrdup(pid);
   }
   if (strcasecmp(name, "USER") == 0) {
      struct passwd* pw = Posix_Getpwuid(getuid());
      return Util_SafeStrdup(pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "unknown");
   }
   Log("Environment variable '%s' not defined in '%s'.\n", name, input);
   return Util_SafeStrdup("");
}

// Splits the input into pieces; false when there are too many.
bool SplitPieces(const char* input, Piece* pieces, int* count) {
   // "~bob/$A.txt" becomes "~bob", "/", "$A" and ".txt". A tilde counts only at the very start.
   // Every branch takes at least one character, so the loop always moves on.
   const char* p = input;
   int n = 0;
   while (*p != '\0') {
      const char* end;
      if (p == input && *p == '~') {
         end = strchrnul(p, '/');
      } else if (*p == '$') {
         for (end = p + 1; IsNameChar(*end); end++) {
         }
      } else {
         end = strchrnul(p, '$');
      }
      // Tested before storing: 100 pieces fit, and the 101st makes the call fail with count left
      // untouched.
      if (n == kMaxPieces) {
         return false;
      }
      pieces[n++] = {p, static_cast<size_t>(end - p), nullptr};
      p = end;
   }
   *count = n;
   return true;
}

} // namespace

// The input must not be null, as its first character is read at once. Replacements are inserted as
// they are and not scanned again, so a "$" inside a variable's value stays literal.
char* Util_ExpandString(const char* fileName) {
   if (fileName[0] != '~' && strchr(fileName, '$') == nullptr) {
      return Util_SafeStrdup(fileName);
   }

   Piece pieces[kMaxPieces];
   int count = 0;
   if (!SplitPieces(fileName, pieces, &count)) {
      Log("%s: Filename \"%s\" has too many chunks.\n", __func__, fileName);
      return nullptr;
   }

   for (int k = 0; k < count; k++) {
      Piece& piece = pieces[k];
      // The index matters: in "$A~x" the second piece also starts with a tilde but is plain text.
      // When no home directory is found, the piece keeps its original "~" or "~user".
      if (k == 0 && piece.text[0] == '~') {
         const char* home = HomeDirectory(piece.text + 1, piece.length - 1);
         if (home != nullptr) {
            piece.owned = Util_SafeStrdup(home);
         }
      } else if (piece.text[0] == '$' && piece.length > 1) {
         char* name = Util_SafeStrndup(piece.text + 1, piece.length - 1);
         piece.owned = ExpandVariable(name, fileName);
         free(name);
      }
      if (piece.owned != nullptr) {
         piece.text = piece.owned;
         piece.length = strlen(piece.owned);
      }
   }

   // Starts at 1 for the final NUL. With home "/home/x", "~/a" needs 7 + 2 + 1 = 10 bytes.
   size_t total = 1;
   for (int k = 0; k < count; k++) {
      total += pieces[k].length;
   }
   char* result = static_cast<char*>(malloc(total));
   if (result == nullptr) {
      Log("%s: Cannot allocate memory for the expansion of \"%s\".\n", __func__, fileName);
   } else {
      char* out = result;
      for (int k = 0; k < count; k++) {
         memcpy(out, pieces[k].text, pieces[k].length);
         out += pieces[k].length;
      }
      *out = '\0';
   }
   // Runs after a failed allocation too. Pieces without a replacement hold null, which free
   // ignores.
   for (int k = 0; k < count; k++) {
      free(pieces[k].owned);
   }
   return result;
}
