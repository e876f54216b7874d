// Lock member records and the identities they carry: machine id, execution id, location.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/file/fileIO.h"
#include "lib/file/fileInt.h"
#include "lib/file/fileLockInt.h"
#include "lib/log/err.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/base64.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/posix.h"
#include "lib/misc/strutil.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

namespace {

// Writes, reads and judges member records, the one-line texts by which lockers tell each other who
// they are. Formatting pads a record to a fixed size; reading splits it at spaces, converts the
// older layout and deletes a file that does not fit. An execution id joins a pid to the process's
// start time from /proc, so that a reused pid can be told from the process that took the lock.
// Both ids are cached, the execution id together with its pid because of fork.
constexpr size_t kMaxFields = 16;
constexpr size_t kMinFields = 5;
constexpr size_t kMaxCommandLength = 64; // parentheses included
constexpr size_t kStatLineMax = 1023;
constexpr int kStartTimeField = 22; // of /proc/<pid>/stat

// A published entry is never changed or freed, so its text can be handed out without a lock.
struct ExecutionIDCache {
   pid_t pid;
   char* text;
};

std::atomic<ExecutionIDCache*> executionIDCache;

char* ComputeMachineID() {
   uint32_t hostNameHash = 0;
   uint64_t hardwareID = 0;
   Hostinfo_MachineID(&hostNameHash, &hardwareID);

   uint8_t raw[12];
   for (int i = 0; i < 4; i++) {
      // Shifting fixes the byte order, low byte first, whatever the host's own order: 0x01020304
      // gives 04 03 02 01.
      raw[i] = static_cast<uint8_t>(hostNameHash >> (8 * i));
   }
   for (int i = 0; i < 8; i++) {
      raw[4 + i] = static_cast<uint8_t>(hardwareID >> (8 * i));
   }
   // 12 bytes encode to 16 characters without padding, so the buffer has room to spare and no "="
   // occurs in the id.
   char encoded[32];
   size_t length = 0;
   VERIFY(Base64_Encode(raw, sizeof raw, encoded, sizeof encoded, &length));
   // Keeps the id free of path separators.
   for (char* p = encoded; *p != '\0'; p++) {
      if (*p == '/') {
         *p = '-';
      }
   }
   return Util_SafeStrdup(encoded);
}

// "(name)" of a stat line's command, spaces turned into "_", at most 64 characters.
std::string CommandName(const char* open, const char* close) {
   std::string name(open, static_cast<size_t>(close - open + 1));
   for (char& c : name) {
      // Member records are split at spaces, so a space inside the execution id would shift the
      // fields after it.
      if (c == ' ') {
         c = '_';
      }
   }
   if (name.size() > kMaxCommandLength) {
      // Cuts to 63 characters and closes the parenthesis again, 64 in all.
      name.resize(kMaxCommandLength - 1);
      name += ')';
   }
   return name;
}

// "<pid field>-<start time><(command)>" of a stat line, or empty when it has another shape.
std::string DescriptorOfStatLine(const char* line) {
   const char* open = strstr(line, " (");
   const char* close = nullptr;
   // A command may itself contain ") ", so its end is searched from the right: in "7 (a) b) S 1"
   // the last match closes "(a) b)".
   for (const char* p = line + strlen(line); p > line; p--) {
      if (p[-1] == ')' && p[0] == ' ') {
         close = p - 1;
         break;
      }
   }
   if (open == nullptr || close == nullptr || close <= open + 1) {
      return "";
   }
   std::string pidField(line, static_cast<size_t>(open - line));

   // Fields after the command start with field 3.
   const char* p = close + 1;
   // The pid and the command are fields 1 and 2, which makes the start time the twentieth word
   // after the command.
   int field = 2;
   std::string startTime;
   while (*p != '\0') {
      while (*p == ' ') {
         p++;
      }
      if (*p == '\0') {
         break;
      }
      const char* end = strchr(p, ' ');
      size_t length = end == nullptr ? strlen(p) : static_cast<size_t>(end - p);
      if (++field == kStartTimeField) {
         startTime.assign(p, length);
         break;
      }
      p += length;
   }
   // A line that stops before the start time ends here, and FileLockProcessDescriptor falls back
   // to "<pid>-0".
   if (pidField.empty() || startTime.empty()) {
      return "";
   }
   return pidField + "-" + startTime + CommandName(open + 1, close);
}

std::string ReadStatLine(pid_t pid) {
   char path[64];
   Str_Sprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
   int fd = Posix_Open(path, O_RDONLY);
   if (fd == -1) {
      return "";
   }
   char buffer[kStatLineMax + 1];
   ssize_t n;
   do {
      // One byte less than the buffer holds, leaving a place for the NUL.
      n = read(fd, buffer, kStatLineMax);
   } while (n < 0 && errno == EINTR);
   close(fd);
   if (n <= 0) {
      return "";
   }
   buffer[n] = '\0';
   char* newline = strchr(buffer, '\n');
   if (newline != nullptr) {
      *newline = '\0';
   }
   return buffer;
}

bool ValidNameValueField(const std::string& field) {
   size_t equals = field.find('=');
   // Both sides must be non-empty: "lc=5" passes, "lc=" and "=5" do not.
   return equals != std::string::npos && equals != 0 && equals + 1 < field.size();
}

// A run of spaces is one separator, so no field is empty. Text beyond maxFields fields is dropped
// silently, so a caller that must notice a surplus passes one more than it accepts.
std::vector<std::string> SplitFields(const char* text, size_t maxFields) {
   std::vector<std::string> fields;
   const char* p = text;
   while (*p != '\0' && fields.size() < maxFields) {
      while (*p == ' ') {
         p++;
      }
      if (*p == '\0') {
         break;
      }
      const char* end = strchr(p, ' ');
      size_t length = end == nullptr ? strlen(p) : static_cast<size_t>(end - p);
      fields.emplace_back(p, length);
      p += length;
   }
   return fields;
}

// The older layout kept a bare pid as execution id and the start time in field 5.
bool IsOldLayout(const std::vector<std::string>& fields) {
   return fields.size() == 6 && fields[1].find_first_of("-()") == std::string::npos &&
          fields[5].compare(0, 3, "lc=") == 0 && ValidNameValueField(fields[5]);
}

} // namespace

const char* FileLockGetMachineID(void) {
   // The language runs this initialisation once, even when several threads arrive together.
   static const char* machineID = ComputeMachineID();
   return machineID;
}

char* FileLockProcessDescriptor(pid_t pid) {
   if (Hostinfo_ProcessExists(pid) == HOSTINFO_PROCESS_QUERY_DEAD) {
      return nullptr;
   }
   std::string descriptor = DescriptorOfStatLine(ReadStatLine(pid).c_str());
   if (descriptor.empty()) {
      return Str_SafeAsprintf(nullptr, "%d-0", static_cast<int>(pid));
   }
   return Util_SafeStrdup(descriptor.c_str());
}

const char* FileLockGetExecutionID(void) {
   pid_t pid = getpid();
   ExecutionIDCache* current = executionIDCache.load(std::memory_order_acquire);
   // fork copies the parent's cache into the child, so a cached entry counts only when its pid is
   // ours.
   if (current != nullptr && current->pid == pid) {
      return current->text;
   }
   // A forked child must not claim its parent's id. The parent's entry is left in place
   // for any reader that still holds its text.
   ExecutionIDCache* mine =
       static_cast<ExecutionIDCache*>(Util_SafeMalloc(sizeof(ExecutionIDCache)));
   mine->pid = pid;
   mine->text = FileLockProcessDescriptor(pid);
   VERIFY(mine->text != nullptr);
   // When threads race, the first to publish wins. The failed exchange loads the winner's entry
   // into current, and the loser frees its own copy, which no other thread has seen.
   if (executionIDCache.compare_exchange_strong(current, mine, std::memory_order_acq_rel)) {
      return mine->text;
   }
   free(mine->text);
   free(mine);
   return current->text;
}

bool FileLockParseProcessDescriptor(const char* text, pid_t* pid, uint64_t* startTime) {
   int parsedPid;
   unsigned long long parsedStart;
   // "1234-5678(sh)" gives 1234 and 5678, and the command is ignored. A bare "1234" fails this
   // form and is taken by the next one.
   if (sscanf(text, "%d-%llu", &parsedPid, &parsedStart) == 2) {
      *startTime = parsedStart;
   } else if (sscanf(text, "%d", &parsedPid) == 1) {
      *startTime = 0;
   } else {
      return false;
   }
   // startTime has been written by now, so its value means nothing after false.
   if (parsedPid < 0) {
      return false;
   }
   *pid = parsedPid;
   return true;
}

// Doubt counts as alive, because discarding a live process's member would break its lock:
// unparsable text and a start time of 0 on either side both give true. A record "1234-500(a)" is
// judged dead when pid 1234 now has start time 900.
bool FileLockValidExecutionID(const char* executionID) {
   pid_t pid;
   uint64_t startTime;
   if (!FileLockParseProcessDescriptor(executionID, &pid, &startTime)) {
      Warning("FILE: %s parse error on '%s'. Assuming valid.\n", "FileLockValidExecutionID",
              executionID);
      return true;
   }
   char* current = FileLockProcessDescriptor(pid);
   if (current == nullptr) {
      return false;
   }
   pid_t currentPid;
   uint64_t currentStart = 0;
   bool parsed = FileLockParseProcessDescriptor(current, &currentPid, &currentStart);
   free(current);
   return !parsed || startTime == 0 || currentStart == 0 || startTime == currentStart;
}

std::string FileLockLocationChecksum(const char* path) {
   uint32_t hash = 5381;
   for (const char* p = path; *p != '\0'; p++) {
      // Plain char is signed on some platforms and unsigned on others, so the sign extension is
      // spelt out to give one result on both. "a" gives 5381 * 33 + 97 = 177670; a byte 0xFF
      // subtracts 1. Overflow wraps modulo 2^32.
      hash = hash * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
   }
   return std::to_string(hash);
}

bool FileLockMachineIDMatch(const std::string& mine, const std::string& theirs) {
   if (theirs.compare(0, 5, "uuid=") == 0) {
      return false; // this host's own id never has that form
   }
   return mine == theirs;
}

void FileLockFormatMember(const LockValues& values, char* buffer) {
   pid_t pid;
   uint64_t startTime = 0;
   if (!FileLockParseProcessDescriptor(values.executionID.c_str(), &pid, &startTime)) {
      // A negative pid is refused only after the start time was stored, hence the reset.
      startTime = 0;
   }
   // The zeros end the text for the reader and keep leftover stack bytes out of the file.
   memset(buffer, 0, FILELOCK_DATA_SIZE);
   // The parser refuses "lc=" without a value, so locationChecksum must be set if the record is to
   // be read back.
   Str_Sprintf(buffer, FILELOCK_DATA_SIZE, "%s %s %u %s %" PRIu64 " lc=%s",
               values.machineID.c_str(), values.executionID.c_str(), values.lamportNumber,
               values.lockType.c_str(), startTime, values.locationChecksum.value_or("").c_str());
}

bool FileLockParseMember(const char* text, LockValues* values, std::vector<std::string>* fields) {
   *fields = SplitFields(text, kMaxFields + 1);
   if (IsOldLayout(*fields)) {
      const std::vector<std::string>& f = *fields;
      // "m 1234 7 X 5678 lc=99" becomes "m 1234-5678 7 X 5678 lc=99", so the checks below meet a
      // single layout.
      std::string rewritten =
          f[0] + " " + f[1] + "-" + f[4] + " " + f[2] + " " + f[3] + " " + f[4] + " " + f[5];
      *fields = SplitFields(rewritten.c_str(), kMaxFields + 1);
   }
   const std::vector<std::string>& f = *fields;
   // Splitting stops at 17 fields, one above the maximum, so an overlong record still fails here.
   if (f.size() < kMinFields || f.size() > kMaxFields) {
      return false;
   }
   uint32_t lamport;
   const char* number = f[2].c_str();
   if (!StrUtil_StrToUint(&lamport, &number) || (f[3] != "S" && f[3] != "X")) {
      return false;
   }
   // Without the reset, a record that has no "lc=" would seem to carry the checksum of an earlier
   // one.
   values->locationChecksum.reset();
   for (size_t i = kMinFields; i < f.size(); i++) {
      if (!ValidNameValueField(f[i])) {
         return false;
      }
      if (f[i].compare(0, 3, "lc=") == 0) {
         values->locationChecksum = f[i].substr(3);
      }
   }
   // Stored last, so a refused record leaves these four values as they were.
   values->machineID = f[0];
   values->executionID = f[1];
   values->lamportNumber = lamport;
   values->lockType = f[3];
   return true;
}

// A file of the wrong size or with unusable text is deleted and reported as ENOENT. A failed open,
// size query or read leaves the file in place and returns the error number.
int FileLockMemberValues(const char* lockDir, const char* fileName, LockValues* values) {
   static const char kFunction[] = "FileLockMemberValues";
   char* path = Str_SafeAsprintf(nullptr, "%s/%s", lockDir, fileName);
   FileIODescriptor fd;
   std::vector<std::string> fields;
   bool problematic = false;
   int err = 0;

   FileIOResult result = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_ACTION_OPEN);
   if (result != FILEIO_SUCCESS) {
      err = errno;
      if (err != ENOENT) {
         Warning("FILE: %s open failure on '%s': %s\n", kFunction, path, Err_Errno2String(err));
      }
      free(path);
      return err;
   }

   int64_t size = FileIO_GetSize(&fd);
   char buffer[FILELOCK_DATA_SIZE + 1];
   if (size == -1) {
      err = errno;
      Warning("FILE: %s file size failure on '%s': %s\n", kFunction, path, Err_Errno2String(err));
   } else if (size != static_cast<int64_t>(FILELOCK_DATA_SIZE)) {
      Warning("FILE: %s file '%s': size %llu, required size %zd\n", kFunction, path,
              static_cast<unsigned long long>(size), static_cast<ssize_t>(FILELOCK_DATA_SIZE));
      problematic = true;
   } else {
      size_t got = 0;
      result = FileIO_Read(&fd, buffer, FILELOCK_DATA_SIZE, &got);
      if (result == FILEIO_EOF) {
         Warning("FILE: %s read length issue on '%s': %zd and %zd\n", kFunction, path,
                 static_cast<ssize_t>(got), static_cast<ssize_t>(FILELOCK_DATA_SIZE));
         // The size was right a moment ago, so a short read is an I/O error and no reason to
         // delete the file.
         err = EIO;
      } else if (result != FILEIO_SUCCESS) {
         err = errno;
         Warning("FILE: %s read failure on '%s': %s\n", kFunction, path, Err_Errno2String(err));
      } else {
         buffer[FILELOCK_DATA_SIZE] = '\0';
         problematic = !FileLockParseMember(buffer, values, &fields);
      }
   }
   FileIO_Close(&fd);

   if (problematic) {
      Warning("FILE: %s removing problematic lock file '%s'\n", kFunction, path);
      Log("FILE: %s '%s' contents are:\n", kFunction, path);
      for (size_t i = 0; i < fields.size(); i++) {
         Log("FILE: %s %s argv[%u]: '%s'\n", kFunction, fileName, static_cast<unsigned>(i),
             fields[i].c_str());
      }
      err = FileDeletion(path, false);
      if (err == 0) {
         err = ENOENT; // as if it had never been there
      }
   } else if (err == 0) {
      // The record does not contain its own name, which is needed to break ties between equal
      // tickets.
      values->memberName = fileName;
   }
   free(path);
   return err;
}

// The first 21 sleeps last 100; then each is 100 longer, 200 for the 22nd and 2000 for the 40th,
// where it stays.
uint32_t FileLockSleepMsec(uint32_t n) {
   if (n <= 21) {
      return 100;
   }
   if (n <= 40) {
      return 100 * (n - 1) - 1900;
   }
   return 2000;
}
