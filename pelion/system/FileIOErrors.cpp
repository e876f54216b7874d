// Errno values and base-library result codes as file I/O exceptions.
#include "pelion/system/FileIOErrors.h"

#include "pelion/core/Exception.h"

#include <cerrno>

namespace Pelion::System {

// Turns failed file operations into exceptions that carry the path where their kind has one. One
// function starts from an errno value and does not return; the other starts from a base-library
// result and returns when there is nothing to report.
void ThrowFileIOErrno(int errorNumber, const std::string& path) {
   switch (errorNumber) {
   case EPERM:
   case EACCES:
      throw FileIOPermissionDeniedException(path);
   case ENOENT:
      throw FileIONotFoundException(path);
   case EEXIST:
      throw FileIOAlreadyExistsException(path);
   case ENOSPC:
      throw FileIONoSpaceException(path);
   case ENOLCK:
      throw FileIOLockFailedException(path);
   default:
      throw SystemException(errorNumber);
   }
}

void CheckFileIOResult(FileIOResult result, const std::string& path) {
   switch (result) {
   case FILEIO_SUCCESS:
   // End of file passes silently, so a caller that must notice it has to look at the result
   // itself.
   case FILEIO_EOF:
      return;
   case FILEIO_GENERIC:
      // The errno is read only here, so call this check before anything else that could change it.
      throw SystemException(errno);
   case FILEIO_EXISTS:
      throw FileIOAlreadyExistsException(path);
   case FILEIO_LOCK:
      throw FileIOLockFailedException(path);
   case FILEIO_NOTFOUND:
      throw FileIONotFoundException(path);
   case FILEIO_NOPERM:
      throw FileIOPermissionDeniedException(path);
   case FILEIO_NOSPC:
      throw FileIONoSpaceException(path);
   default:
      throw FileIOException(path, "Unkown file io error");
   }
}

} // namespace Pelion::System
