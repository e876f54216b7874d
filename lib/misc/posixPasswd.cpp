// Password-entry lookups with UTF-8 strings.
#include "lib/misc/posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/misc/posixInt.h"

namespace {

// The shared record of Posix_Getpwnam and Posix_Getpwuid.
struct passwd pwRecord;

char** Fields(struct passwd* pw, int k) {
   char** fields[] = {&pw->pw_name, &pw->pw_passwd, &pw->pw_gecos, &pw->pw_dir, &pw->pw_shell};
   return fields[k];
}

constexpr int kNumFields = 5;

// UTF-8 copies of the five strings; false (copies freed) when one cannot be converted.
bool ConvertFields(struct passwd* pw, char* out[kNumFields]) {
   for (int k = 0; k < kNumFields; k++) {
      const char* in = *Fields(pw, k);
      out[k] = PosixConvertToUtf8(in);
      if (in != nullptr && out[k] == nullptr) {
         for (int m = 0; m < k; m++) {
            free(out[m]);
         }
         return false;
      }
   }
   return true;
}

struct passwd* StoreRecord(struct passwd* pw) {
   if (pw == nullptr) {
      return nullptr;
   }
   char* copies[kNumFields];
   if (!ConvertFields(pw, copies)) {
      errno = ENOMEM;
      return nullptr;
   }
   for (int k = 0; k < kNumFields; k++) {
      free(*Fields(&pwRecord, k));
      *Fields(&pwRecord, k) = copies[k];
   }
   pwRecord.pw_uid = pw->pw_uid;
   pwRecord.pw_gid = pw->pw_gid;
   return &pwRecord;
}

} // namespace

struct passwd* Posix_Getpwnam(const char* name) {
   char* rawName;
   if (!PosixConvertPath(name, &rawName)) {
      return nullptr;
   }
   struct passwd* pw = getpwnam(rawName);
   PosixFree(rawName);
   return StoreRecord(pw);
}

struct passwd* Posix_Getpwuid(uid_t uid) {
   return StoreRecord(getpwuid(uid));
}

int Posix_Getpwuid_r(uid_t uid, struct passwd* pw, char* buf, size_t size, struct passwd** ppw) {
   int error = getpwuid_r(uid, pw, buf, size, ppw);
   if (error != 0 || *ppw == nullptr) {
      return error;
   }

   char* copies[kNumFields];
   if (!ConvertFields(pw, copies)) {
      *ppw = nullptr;
      return ENOMEM;
   }
   // The copies are taken before packing because the originals live in buf.
   size_t used = 0;
   error = 0;
   for (int k = 0; k < kNumFields; k++) {
      if (copies[k] == nullptr) {
         *Fields(pw, k) = nullptr;
         continue;
      }
      size_t length = strlen(copies[k]) + 1;
      if (error == 0 && length <= size - used) {
         memcpy(buf + used, copies[k], length);
         *Fields(pw, k) = buf + used;
         used += length;
      } else {
         error = ERANGE;
      }
      free(copies[k]);
   }
   if (error != 0) {
      *ppw = nullptr;
   }
   return error;
}
