// Copying, moving and replacing files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "lib/file/file.h"
#include "lib/log/err.h"
#include "lib/misc/posix.h"
#include "lib/unicode/unicode.h"
#include "lib/user/msg.h"

namespace {

constexpr size_t kCopyBlockSize = 8192;

} // namespace

bool File_CopyFromFdToFd(FileIODescriptor* source, FileIODescriptor* destination) {
   char buffer[kCopyBlockSize];
   for (;;) {
      size_t got = 0;
      FileIOResult readResult = FileIO_Read(source, buffer, sizeof buffer, &got);
      if (readResult != FILEIO_SUCCESS && readResult != FILEIO_EOF) {
         int savedErrno = errno;
         Msg_Append("@&!*@*@(msg.File.CopyFromFdToFd.read.failure)Read error: %s.\n\n",
                    FileIO_MsgError(readResult));
         errno = savedErrno;
         return false;
      }
      FileIOResult writeResult = FileIO_Write(destination, buffer, got, nullptr);
      if (writeResult != FILEIO_SUCCESS) {
         int savedErrno = errno;
         Msg_Append("@&!*@*@(msg.File.CopyFromFdToFd.write.failure)Write error: %s.\n\n",
                    FileIO_MsgError(writeResult));
         errno = savedErrno;
         return false;
      }
      if (readResult == FILEIO_EOF) {
         return true;
      }
   }
}

bool File_CopyFromFdToName(FileIODescriptor* source, const char* name, bool overwrite) {
   FileIODescriptor destination;
   FileIOResult result =
       FileIO_Open(&destination, name, FILEIO_OPEN_ACCESS_WRITE,
                   overwrite ? FILEIO_ACTION_CREATE_EMPTY : FILEIO_ACTION_CREATE_NEW);
   if (result != FILEIO_SUCCESS) {
      int savedErrno = errno;
      Msg_Append("@&!*@*@(msg.File.CopyFromFdToName.create.failure)"
                 "Unable to create a new '%s' file: %s.\n\n",
                 name, FileIO_MsgError(result));
      errno = savedErrno;
      return false;
   }

   bool copied = File_CopyFromFdToFd(source, &destination);
   int savedErrno = errno;
   if (FileIO_Close(&destination) != FILEIO_SUCCESS) {
      int closeErrno = errno;
      Msg_Append("@&!*@*@(msg.File.CopyFromFdToName.close.failure)"
                 "Unable to close the '%s' file: %s.\n\n",
                 name, Err_Errno2String(closeErrno));
      if (copied) {
         savedErrno = closeErrno;
      }
      copied = false;
   }
   if (!copied) {
      File_Unlink(name);
   }
   errno = savedErrno;
   return copied;
}

bool File_Copy(const char* sourceName, const char* destinationName, bool overwrite) {
   FileIODescriptor source;
   FileIOResult result =
       FileIO_Open(&source, sourceName, FILEIO_OPEN_ACCESS_READ, FILEIO_ACTION_OPEN);
   if (result != FILEIO_SUCCESS) {
      int savedErrno = errno;
      Msg_Append("@&!*@*@(msg.File.Copy.open.failure)"
                 "Unable to open the '%s' file for read access: %s.\n\n",
                 sourceName, FileIO_MsgError(result));
      errno = savedErrno;
      return false;
   }

   bool copied = File_CopyFromFdToName(&source, destinationName, overwrite);
   int savedErrno = errno;
   if (FileIO_Close(&source) != FILEIO_SUCCESS) {
      int closeErrno = errno;
      Msg_Append("@&!*@*@(msg.File.Copy.close.failure)Unable to close the '%s' file: %s.\n\n",
                 sourceName, Err_Errno2String(closeErrno));
      if (copied) {
         savedErrno = closeErrno;
      }
      copied = false;
   }
   errno = savedErrno;
   return copied;
}

bool File_Move(const char* oldName, const char* newName, bool* asRename) {
   bool renamed = Posix_Rename(oldName, newName) == 0;
   bool moved = renamed;
   if (!renamed) {
      moved = File_Copy(oldName, newName, true) && File_Unlink(oldName) == 0;
   }
   if (asRename != nullptr) {
      *asRename = renamed;
   }
   if (moved) {
      errno = 0;
   }
   return moved;
}

bool File_Replace(const char* oldName, const char* newName) {
   if (oldName == nullptr || newName == nullptr) {
      errno = EFAULT;
      return false;
   }

   int err = 0;
   char* oldPath = Unicode_GetAllocBytes(oldName, STRING_ENCODING_DEFAULT);
   char* newPath = Unicode_GetAllocBytes(newName, STRING_ENCODING_DEFAULT);
   if (oldPath == nullptr || newPath == nullptr) {
      Msg_Append("@&!*@*@(msg.filePosix.replaceConversionFailed)"
                 "Failed to convert file path \"%s\" to current encoding\n",
                 oldPath == nullptr ? oldName : newName);
      err = EINVAL;
   } else {
      struct stat st;
      if (stat(oldPath, &st) == 0 && chmod(newPath, st.st_mode) == -1) {
         err = errno;
         Msg_Append("@&!*@*@(msg.filePosix.replaceChmodFailed)"
                    "Failed to duplicate file permissions from \"%s\" to \"%s\": %s\n",
                    oldName, newName, Err_Errno2String(err));
      } else if (rename(newPath, oldPath) == -1) {
         err = errno;
         Msg_Append("@&!*@*@(msg.filePosix.replaceRenameFailed)"
                    "Failed to rename \"%s\" to \"%s\": %s\n",
                    newName, oldName, Err_Errno2String(err));
      }
   }
   free(oldPath);
   free(newPath);
   errno = err;
   return err == 0;
}
