// Translations of failed file operations into the file I/O exceptions.
#pragma once

#include "lib/file/fileIO.h"

#include <string>

namespace Pelion::System {

// Throws the exception for an errno value of a failed system call on path: the FileIO
// exception of its kind for EPERM/EACCES, ENOENT, EEXIST, ENOSPC and ENOLCK, else
// SystemException for the number.
[[noreturn]] void ThrowFileIOErrno(int errorNumber, const std::string& path);

// Returns for FILEIO_SUCCESS and FILEIO_EOF; otherwise throws the exception for the base
// library's result code (SystemException for the current errno on FILEIO_GENERIC).
void CheckFileIOResult(FileIOResult result, const std::string& path);

} // namespace Pelion::System
