// The portable lock: member files with tickets in a lock directory next to the file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/file/file.h"
#include "lib/file/fileInt.h"
#include "lib/file/fileLock.h"
#include "lib/file/fileLockInt.h"
#include "lib/log/err.h"
#include "lib/log/log.h"
#include "lib/misc/posix.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

// Orders lockers by ticket, as in the bakery algorithm, with nothing but directory entries. A
// locker reserves a number with a "D" directory, scans the members for the highest ticket, writes
// its own record one higher under an "E" name, renames that to "M" and removes the "D". It then
// scans again and waits for conflicting members ahead of it. One LockValues goes through these
// steps, carrying the ticket, the time slept and the entries being watched. Success hands the "M"
// path to the token, and unlocking deletes that file.
char fileLockImplicitReadToken[] = "implicit read lock";

namespace {

constexpr char kSuffix[] = ".lck";
// Other users may read the locks but not add or remove members.
constexpr mode_t kLockDirMode = 0755;
constexpr uint32_t kScanPauseMsec = 200;
constexpr uint32_t kStaleEntryMsec = 8000;
constexpr uint32_t kMaxSleepPieceMsec = 900;
// What the scan gives when the lock directory cannot be listed.
constexpr int kScanListError = 33;

// Called once for each usable member; a non-zero result ends the scan and becomes its result. For
// the locker's own member both values are the same object.
typedef int (*ScanAction)(const char* lockDir, const char* fileName, LockValues* member,
                          LockValues* my);

std::string EntryPath(const char* lockDir, const std::string& name) {
   return std::string(lockDir) + "/" + name;
}

// "M", "D" or "E", five digits, and the suffix.
bool ValidEntryName(const char* name) {
   size_t length = strlen(name);
   // Tested first, so that the digits and the suffix cannot overlap or be read past the end.
   // "M00042.lck" has exactly the minimum of 10 characters.
   if (length < 6 + strlen(kSuffix) || strchr("MDE", name[0]) == nullptr) {
      return false;
   }
   for (int i = 1; i <= 5; i++) {
      if (name[i] < '0' || name[i] > '9') {
         return false;
      }
   }
   return strcmp(name + length - strlen(kSuffix), kSuffix) == 0;
}

int RemoveLockingFile(const char* lockDir, const std::string& fileName) {
   int err = FileDeletion(EntryPath(lockDir, fileName).c_str(), false);
   // Another locker may have removed the same file first, which serves as well.
   return err == ENOENT ? 0 : err;
}

// Makes one pass over the lock directory. While entries are watched it returns 0 without calling
// action, so the caller must look at my->watched to learn whether the members were visited.
int ScanDirectory(const char* lockDir, ScanAction action, LockValues* my, bool cleanUp) {
   static const char kFunction[] = "FileLockScanDirectory";
   char** list = nullptr;
   int count = File_ListDirectory(lockDir, &list);
   if (count < 0) {
      Log("FILE: %s: Could not read the directory '%s': %d\n", kFunction, lockDir, errno);
      return kScanListError;
   }
   std::vector<std::string> names;
   for (int i = 0; i < count; i++) {
      names.emplace_back(list[i]);
      free(list[i]);
   }
   free(list);

   std::vector<std::string> valid;
   for (const std::string& name : names) {
      if (ValidEntryName(name.c_str())) {
         valid.push_back(name);
         continue;
      }
      Log("FILE: %s discarding %s from %s'; invalid file name.\n", kFunction, name.c_str(),
          lockDir);
      std::string path = EntryPath(lockDir, name);
      int err = FileDeletion(path.c_str(), false);
      if (err != 0 && err != ENOENT) {
         Warning("FILE: %s of '%s' failed: %s\n", kFunction, path.c_str(), Err_Errno2String(err));
         return err;
      }
   }

   // Off during the ticket scan, when this locker's own "D" entry exists: watching it would make
   // the locker wait for itself.
   if (cleanUp) {
      for (const std::string& name : valid) {
         if (name[0] != 'D') {
            continue;
         }
         bool known = false;
         // A known entry keeps its age; only its mark is renewed, to show that it is still there.
         for (FileLockEntryDirectory& entry : my->watched) {
            if (entry.name == name) {
               entry.marked = known = true;
            }
         }
         if (!known) {
            my->watched.push_back({name, 0, true});
         }
      }
   }
   // A locker still choosing its ticket must not be overlooked: wait for it.
   if (!my->watched.empty()) {
      return 0;
   }

   for (const std::string& name : valid) {
      if (name[0] != 'M') {
         continue;
      }
      int err;
      if (name == my->memberName) {
         err = action(lockDir, name.c_str(), my, my);
      } else {
         LockValues member;
         err = FileLockMemberValues(lockDir, name.c_str(), &member);
         if (err == ENOENT) {
            continue; // gone meanwhile
         }
         if (err != 0) {
            return err;
         }
         // A pid can be checked only on its own host. Dead members are dropped before action sees
         // them, so nobody waits for them.
         if (FileLockMachineIDMatch(my->machineID, member.machineID)) {
            std::string reason;
            if (!FileLockValidExecutionID(member.executionID.c_str())) {
               reason = "invalid executionID " + member.executionID + ".";
            } else if (member.executionID == my->executionID && member.locationChecksum &&
                       member.locationChecksum != my->locationChecksum) {
               // This process records the checksum of the path it locks, so a different one under
               // its own id was written for another path.
               reason = "lock file has been moved.";
            }
            if (!reason.empty()) {
               Log("FILE: %s discarding %s from %s': %s\n", kFunction, name.c_str(), lockDir,
                   reason.c_str());
               err = RemoveLockingFile(lockDir, name);
               if (err != 0) {
                  return err;
               }
               continue;
            }
         }
         err = action(lockDir, name.c_str(), &member, my);
      }
      if (err != 0) {
         return err;
      }
   }
   return 0;
}

// The "D" directory goes last: while it stands, no newcomer's mkdir can claim the number, so the
// files deleted here are not a newcomer's.
void DiscardStaleEntry(const char* lockDir, const std::string& name) {
   Log("FILE: %s discarding %s data from '%s'.\n", "FileLockScanner", name.c_str(), lockDir);
   std::string other = name;
   other[0] = 'M';
   FileDeletion(EntryPath(lockDir, other).c_str(), false);
   other[0] = 'E';
   FileDeletion(EntryPath(lockDir, other).c_str(), false);
   Posix_Rmdir(EntryPath(lockDir, name).c_str());
}

int Scanner(const char* lockDir, ScanAction action, LockValues* my, bool cleanUp) {
   int err;
   for (;;) {
      err = ScanDirectory(lockDir, action, my, cleanUp);
      if (err != 0 || my->watched.empty()) {
         break;
      }
      for (size_t i = 0; i < my->watched.size();) {
         FileLockEntryDirectory& entry = my->watched[i];
         // Ages 0 to 8000 are let pass and grow by 200 each time. An entry that stays is thus
         // discarded at the 42nd scan, after 41 pauses or about 8.2 seconds.
         if (entry.marked && entry.ageMsec <= kStaleEntryMsec) {
            entry.ageMsec += kScanPauseMsec;
            // Only the next scan can set the mark again; an entry still unmarked after it has gone
            // and is dropped without cleaning up.
            entry.marked = false;
            i++;
            continue;
         }
         if (entry.marked) {
            DiscardStaleEntry(lockDir, entry.name); // its creator died midway
         }
         // i stays where it is, because the next entry moves into this place.
         my->watched.erase(my->watched.begin() + static_cast<ptrdiff_t>(i));
      }
      FileSleeper(kScanPauseMsec, kScanPauseMsec);
   }
   my->watched.clear();
   return err;
}

int NumberScan(const char*, const char*, LockValues* member, LockValues* my) {
   // Leaves the highest ticket seen in my; FileLockIntrinsicPortable adds the one.
   if (member->lamportNumber > my->lamportNumber) {
      my->lamportNumber = member->lamportNumber;
   }
   return 0;
}

void Sleeper(LockValues* my) {
   // sleeps and waitTime live in my, so the growing delays and the time limit run on from one
   // member to the next.
   uint32_t msec = FileLockSleepMsec(++my->sleeps);
   my->waitTime += msec;
   while (msec > 0) {
      // 2000 milliseconds are slept as 900, 900 and 200.
      uint32_t piece = msec < kMaxSleepPieceMsec ? msec : kMaxSleepPieceMsec;
      FileSleeper(piece, piece);
      msec -= piece;
   }
}

int WaitForPossession(const char* lockDir, const char* fileName, LockValues* member,
                      LockValues* my) {
   static const char kFunction[] = "FileLockWaitForPossession";
   // Lockers that scan at the same time can draw equal tickets; the name then decides, and both
   // sides reach the same answer. With ticket 7 on both, "M00010.lck" goes before "M00020.lck".
   bool ahead = member->lamportNumber < my->lamportNumber ||
                (member->lamportNumber == my->lamportNumber && member->memberName < my->memberName);
   if (!ahead || (member->lockType != "X" && my->lockType != "X")) {
      return 0; // readers do not wait for readers
   }
   bool thisMachine = FileLockMachineIDMatch(my->machineID, member->machineID);
   std::string path = EntryPath(lockDir, fileName);

   int err;
   // Ends when the member's file or process has gone, the time is spent or a call fails. A
   // try-once caller leaves at the first test, without sleeping.
   for (;;) {
      if (my->msecMaxWaitTime == 0 ||
          (my->msecMaxWaitTime != FILELOCK_WAIT_FOREVER && my->waitTime > my->msecMaxWaitTime)) {
         err = EAGAIN;
         break;
      }
      Sleeper(my);
      err = FileAttributes(path.c_str(), nullptr);
      if (err != 0) {
         if (err == ENOENT) {
            err = 0; // the member has gone
         }
         break;
      }
      // For a member of another machine, only the disappearance of its file shows that it is done.
      if (thisMachine && !FileLockValidExecutionID(member->executionID.c_str())) {
         Warning("FILE: %s discarding file '%s'; invalid executionID.\n", kFunction, path.c_str());
         err = RemoveLockingFile(lockDir, fileName);
         break;
      }
   }

   if (err == EAGAIN && my->msecMaxWaitTime != 0) {
      if (thisMachine) {
         Log("FILE: %s timeout on '%s' due to a local process '%s'\n", kFunction, path.c_str(),
             member->executionID.c_str());
      } else {
         Log("FILE: %s timeout on '%s' due to another machine '%s'\n", kFunction, path.c_str(),
             member->machineID.c_str());
      }
   }
   return err;
}

// Creates the lock directory when needed and this locker's entry directory in it.
int CreateEntryDirectory(const char* lockDir, LockValues* my, std::string* entryDir,
                         std::string* entryFile, std::string* memberFile) {
   static const char kFunction[] = "FileLockCreateEntryDirectory";
   // Each turn looks at the lock directory afresh, because the last holder may remove it at any
   // moment.
   for (;;) {
      struct stat st;
      if (Posix_Stat(lockDir, &st) == 0) {
         if (S_ISREG(st.st_mode)) {
            Log("FILE: %s: '%s' exists; an old style lock file?\n", kFunction, lockDir);
            return EBUSY;
         }
         if (!S_ISDIR(st.st_mode)) {
            if (Posix_Unlink(lockDir) != 0) {
               Warning("FILE: %s: '%s' exists and is not a directory.\n", kFunction, lockDir);
               return ENOTDIR;
            }
            continue;
         }
      } else if (errno == ENOENT) {
         // EEXIST means that another locker created the directory first, which is just as good.
         if (Posix_Mkdir(lockDir, kLockDirMode) != 0 && errno != EEXIST) {
            int err = errno;
            Warning("FILE: %s creation failure on '%s': %s\n", kFunction, lockDir,
                    Err_Errno2String(err));
            return err;
         }
      } else {
         int err = errno;
         Warning("FILE: %s stat failure on '%s': %s\n", kFunction, lockDir, Err_Errno2String(err));
         return err;
      }

      // Gives 0 to 65535, which fits five digits: 42 gives "D00042.lck".
      unsigned number = (FileSimpleRandom() >> 8) & 0xFFFF;
      char name[16];
      Str_Sprintf(name, sizeof name, "D%05u%s", number, kSuffix);
      *entryDir = EntryPath(lockDir, name);
      name[0] = 'E';
      *entryFile = EntryPath(lockDir, name);
      name[0] = 'M';
      *memberFile = EntryPath(lockDir, name);
      my->memberName = name;

      if (Posix_Mkdir(entryDir->c_str(), kLockDirMode) == 0) {
         // A holder keeps its "M" file after its "D" has gone, so the number may still be in use.
         // The test must follow the mkdir, which keeps others from claiming the number meanwhile.
         if (!File_Exists(memberFile->c_str())) {
            return 0;
         }
         Posix_Rmdir(entryDir->c_str()); // the number is taken: pick another
         continue;
      }
      int err = errno;
      // ENOENT: the lock directory vanished after the stat. EEXIST: another locker has the number.
      // Another turn deals with both.
      if (err == ENOENT || err == EEXIST) {
         continue;
      }
      Warning("FILE: %s creation failure on '%s': %s\n", kFunction, entryDir->c_str(),
              Err_Errno2String(err));
      return err;
   }
}

// Closes desc on success and failure alike; removing leftover files is the caller's part.
int CreateMemberFile(FileIODescriptor* desc, const LockValues& my, const std::string& entryFile,
                     const std::string& memberFile) {
   static const char kFunction[] = "FileLockCreateMemberFile";
   char buffer[FILELOCK_DATA_SIZE];
   FileLockFormatMember(my, buffer);
   if (FileIO_Write(desc, buffer, sizeof buffer, nullptr) != FILEIO_SUCCESS) {
      int err = errno;
      Warning("FILE: %s write of '%s' failed: %s\n", kFunction, entryFile.c_str(),
              Err_Errno2String(err));
      FileIO_Close(desc);
      return err;
   }
   if (FileIO_Close(desc) != FILEIO_SUCCESS) {
      int err = errno;
      Warning("FILE: %s close of '%s' failed: %s\n", kFunction, entryFile.c_str(),
              Err_Errno2String(err));
      return err;
   }
   // The rename makes the record appear whole. A scanner that met a half-written "M" file would
   // delete it for its size.
   if (Posix_Rename(entryFile.c_str(), memberFile.c_str()) != 0) {
      int err = errno;
      Warning("FILE: %s FileRename of '%s' to '%s' failed: %s\n", kFunction, entryFile.c_str(),
              memberFile.c_str(), Err_Errno2String(err));
      return err;
   }
   return 0;
}

// Takes over memberFilePath, which FileLock_Unlock frees unless it is the implicit marker.
FileLockToken* NewPortableToken(const char* pathName, char* memberFilePath) {
   FileLockToken* token = static_cast<FileLockToken*>(Util_SafeCalloc(1, sizeof *token));
   token->signature = FILELOCK_TOKEN_SIGNATURE;
   token->portable = true;
   token->pathName = Util_SafeStrdup(pathName);
   token->memberFilePath = memberFilePath;
   FileIO_Invalidate(&token->lockFd);
   return token;
}

} // namespace

FileLockToken* FileLockIntrinsicPortable(const char* pathName, bool exclusive,
                                         uint32_t msecMaxWaitTime, int* err) {
   std::string lockDir = std::string(pathName) + kSuffix;
   LockValues my;
   my.machineID = FileLockGetMachineID();
   my.executionID = FileLockGetExecutionID();
   my.lockType = exclusive ? "X" : "S";
   my.locationChecksum = FileLockLocationChecksum(lockDir.c_str());
   my.msecMaxWaitTime = msecMaxWaitTime;

   std::string entryDir;
   std::string entryFile;
   std::string memberFile;
   *err = CreateEntryDirectory(lockDir.c_str(), &my, &entryDir, &entryFile, &memberFile);
   // An exclusive request fails with the error instead, since a lock without a member holds nobody
   // back.
   if ((*err == EACCES || *err == EROFS) && !exclusive) {
      // No member can be written here; a reader goes ahead without one.
      Warning("FILE: %s implicit %s lock succeeded on '%s'.\n", "FileLockIntrinsicPortable", "S",
              pathName);
      *err = 0;
      return NewPortableToken(pathName, fileLockImplicitReadToken);
   }
   if (*err != 0) {
      return nullptr;
   }

   FileIODescriptor desc;
   if (FileIO_Create(&desc, entryFile.c_str(), FILEIO_OPEN_ACCESS_WRITE | FILEIO_OPEN_NOFOLLOW,
                     FILEIO_ACTION_CREATE_NEW, 0644) != FILEIO_SUCCESS) {
      *err = errno;
      Posix_Rmdir(entryDir.c_str());
      // rmdir removes only an empty directory, so other lockers' entries keep it in place.
      Posix_Rmdir(lockDir.c_str());
      return nullptr;
   }

   // The ticket: above every ticket seen while our entry directory holds later lockers back.
   *err = Scanner(lockDir.c_str(), NumberScan, &my, false);
   if (*err != 0) {
      FileIO_Close(&desc);
   } else {
      // Members with tickets 3 and 5 give 6; a directory without members gives 1.
      my.lamportNumber++;
      *err = CreateMemberFile(&desc, my, entryFile, memberFile);
      // The "D" may go only once the "M" is visible. In the other order, a locker scanning in
      // between would see neither and could pass this one by.
      if (*err == 0 && Posix_Rmdir(entryDir.c_str()) != 0) {
         *err = errno;
      }
   }
   // Which of these paths exist depends on the step that failed, so the results of the removals
   // are ignored.
   if (*err != 0) {
      Posix_Unlink(entryFile.c_str());
      Posix_Unlink(memberFile.c_str());
      Posix_Rmdir(entryDir.c_str());
      Posix_Rmdir(lockDir.c_str());
      return nullptr;
   }

   *err = Scanner(lockDir.c_str(), WaitForPossession, &my, true);
   if (*err != 0) {
      // A member left behind would hold every later locker back while this process lives.
      Posix_Unlink(memberFile.c_str());
      Posix_Rmdir(lockDir.c_str());
      // WaitForPossession reports a time-out as EAGAIN; to the caller it is null with 0.
      if (*err == EAGAIN) {
         *err = 0; // timed out
      }
      return nullptr;
   }
   return NewPortableToken(pathName, Util_SafeStrdup(memberFile.c_str()));
}

int FileUnlockIntrinsicPortable(FileLockToken* token) {
   if (token->memberFilePath == fileLockImplicitReadToken) {
      return 0;
   }
   // Deleting the member is the release itself; a waiter notices it after its current sleep.
   int err = FileDeletion(token->memberFilePath, false);
   std::string lockDir = std::string(token->pathName) + kSuffix;
   Posix_Rmdir(lockDir.c_str()); // only the last holder's succeeds
   return err;
}
