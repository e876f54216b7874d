// FileIO: the base library's thin layer over POSIX descriptors, with result codes.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileLockToken;

// Outcome of a FileIO operation; FileIO_MsgError gives each code's catalogue text.
typedef enum FileIOResult {
   FILEIO_SUCCESS = 0,
   FILEIO_CANCEL = 1,
   FILEIO_GENERIC = 2, // errno tells more
   FILEIO_EXISTS = 3,
   FILEIO_LOCK = 4,
   FILEIO_EOF = 5,
   FILEIO_NOTFOUND = 6,
   FILEIO_NOPERM = 7,
   FILEIO_NAMELONG = 8,
   FILEIO_FBIG = 9,
   FILEIO_NOSPC = 10,
   FILEIO_DQUOT = 11,
   FILEIO_NOT_IMPLEMENTED = 12, // asking for its text stops the process
} FileIOResult;

// Access flags of FileIO_Open/FileIO_Create (bits not listed are ignored).
enum : uint32_t {
   FILEIO_OPEN_ACCESS_READ = 0x1,
   FILEIO_OPEN_ACCESS_WRITE = 0x2, // with READ: read and write
   FILEIO_OPEN_SYNC = 0x4,
   FILEIO_OPEN_DELETE_ASAP = 0x8, // the name goes right after a successful open
   FILEIO_OPEN_UNBUFFERED = 0x10,
   FILEIO_OPEN_LOCK_BEST = 0x20, // kernel lock on the hypervisor kernel, else advisory
   FILEIO_OPEN_NONBLOCK = 0x80,
   FILEIO_OPEN_PRIVILEGED = 0x100,
   FILEIO_OPEN_EXCLUSIVE_READ = 0x200, // with EXCLUSIVE_WRITE: exclusive create
   FILEIO_OPEN_EXCLUSIVE_WRITE = 0x400,
   FILEIO_OPEN_LOCK_KERNEL_ALIAS = 0x2000, // same as LOCK_KERNEL
   FILEIO_OPEN_KERNEL_SHARED = 0x4000,     // hypervisor kernel only
   FILEIO_OPEN_APPEND = 0x20000,
   FILEIO_OPEN_NOFOLLOW = 0x40000,
   FILEIO_OPEN_LOCK_ADVISORY = 0x100000,
   FILEIO_OPEN_LOCK_KERNEL = 0x200000,        // hypervisor kernel's own lock
   FILEIO_OPEN_KERNEL_PASSTHROUGH = 0x400000, // hypervisor kernel only
};

// What FileIO_Create does with an existing or missing file.
typedef enum FileIOOpenAction {
   FILEIO_ACTION_OPEN = 0,         // existing file only
   FILEIO_ACTION_OPEN_EMPTY = 1,   // existing file, emptied
   FILEIO_ACTION_OPEN_CREATE = 2,  // open or create
   FILEIO_ACTION_CREATE_NEW = 3,   // create a new file only
   FILEIO_ACTION_CREATE_EMPTY = 4, // create or empty
} FileIOOpenAction;

typedef enum FileIOSeekOrigin {
   FILEIO_SEEK_BEGIN = 0,
   FILEIO_SEEK_CURRENT = 1,
   FILEIO_SEEK_END = 2,
} FileIOSeekOrigin;

// Mode bits of FileIO_Access.
enum : int {
   FILEIO_ACCESS_READ = 1,
   FILEIO_ACCESS_WRITE = 2,
   FILEIO_ACCESS_EXEC = 4,
   FILEIO_ACCESS_EXISTS = 8,
};

// A file handle owned by the caller; one thread at a time. posix is -1 when no file is open.
typedef struct FileIODescriptor {
   int32_t posix;
   uint32_t flags;           // access flags of the open, normalised
   char* fileName;           // owned copy of the path, or null
   FileLockToken* lockToken; // while an advisory lock is held, else null
} FileIODescriptor;

void FileIO_Invalidate(FileIODescriptor* fd);
bool FileIO_IsValid(const FileIODescriptor* fd);

// Opens or creates path (permissions 0600 for FileIO_Open). On failure the record is left
// invalid, any lock released and errno as the failing call set it.
FileIOResult FileIO_Open(FileIODescriptor* fd, const char* path, uint32_t access,
                         FileIOOpenAction action);
FileIOResult FileIO_Create(FileIODescriptor* fd, const char* path, uint32_t access,
                           FileIOOpenAction action, int mode);

// Move the whole length (retrying EINTR and short transfers); done gets the bytes moved.
// A read that meets the end of the file first gives FILEIO_EOF.
FileIOResult FileIO_Read(FileIODescriptor* fd, void* buffer, size_t length, size_t* done);
FileIOResult FileIO_Write(FileIODescriptor* fd, const void* buffer, size_t length, size_t* done);

int64_t FileIO_Seek(const FileIODescriptor* fd, int64_t offset, FileIOSeekOrigin origin);
bool FileIO_Truncate(FileIODescriptor* fd, uint64_t size);
FileIOResult FileIO_Sync(const FileIODescriptor* fd);

// Closes, releases the lock and name and invalidates; FILEIO_GENERIC with close's errno.
FileIOResult FileIO_Close(FileIODescriptor* fd);
// FileIO_Close, then deletes the file by its recorded name.
FileIOResult FileIO_CloseAndUnlink(FileIODescriptor* fd);

// Sizes in bytes, or -1.
int64_t FileIO_GetSize(const FileIODescriptor* fd);
int64_t FileIO_GetSizeByPath(const char* path);
// Size and allocated bytes (blocks x 512); either output may be null.
FileIOResult FileIO_GetAllocSize(const FileIODescriptor* fd, uint64_t* logicalBytes,
                                 uint64_t* allocedBytes);
FileIOResult FileIO_GetAllocSizeByPath(const char* path, uint64_t* logicalBytes,
                                       uint64_t* allocedBytes);

// FILEIO_SUCCESS when every FILEIO_ACCESS_* test of mode passes, else FILEIO_GENERIC.
FileIOResult FileIO_Access(const char* path, int mode);

// Takes or releases the advisory lock that the access flags ask for (waits up to 2500 ms).
FileIOResult FileIO_Lock(FileIODescriptor* fd, uint32_t access);
FileIOResult FileIO_Unlock(FileIODescriptor* fd);

// open(2) of path with raised privileges when not root; a descriptor or -1 with errno.
int FileIO_PrivilegedPosixOpen(const char* path, int flags);

// "@&!*@*@(msg.fileio.<id>)<text>" of a result code.
const char* FileIO_MsgError(FileIOResult code);
