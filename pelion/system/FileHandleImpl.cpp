// File handle operations over the base library's FileIO descriptor record.
#include "pelion/system/FileHandleImpl.h"

#include "pelion/core/SystemError.h"
#include "pelion/system/FileIOErrors.h"

#include <unistd.h>

namespace Pelion::System {

FileHandleImpl::FileHandleImpl(const std::string& path_) : path(path_) {
   FileIO_Invalidate(&descriptor);
}

FileHandleImpl::~FileHandleImpl() {
   if (FileIO_IsValid(&descriptor)) FileIO_Close(&descriptor);
}

void FileHandleImpl::Open(int32_t openAction, int32_t access) {
   CheckFileIOResult(FileIO_Open(&descriptor, path.c_str(), static_cast<uint32_t>(access),
                                 static_cast<FileIOOpenAction>(openAction)),
                     path);
}

bool FileHandleImpl::Close() {
   return FileIO_Close(&descriptor) != FILEIO_SUCCESS;
}

bool FileHandleImpl::IsOpen() {
   return descriptor.posix != -1;
}

uint32_t FileHandleImpl::Read(void* buffer, uint32_t length) {
   size_t done = 0;
   CheckFileIOResult(FileIO_Read(&descriptor, buffer, length, &done), path);
   return static_cast<uint32_t>(done);
}

uint32_t FileHandleImpl::Write(const void* buffer, uint32_t length) {
   size_t done = 0;
   CheckFileIOResult(FileIO_Write(&descriptor, buffer, length, &done), path);
   return static_cast<uint32_t>(done);
}

bool FileHandleImpl::Sync() {
   return fsync(descriptor.posix) == 0;
}

int64_t FileHandleImpl::Seek(int64_t offset, int32_t origin) {
   int64_t position = FileIO_Seek(&descriptor, offset, static_cast<FileIOSeekOrigin>(origin));
   if (position == -1) ThrowErrnoException();
   return position;
}

int64_t FileHandleImpl::GetSize() {
   int64_t size = FileIO_GetSize(&descriptor);
   if (size == -1) ThrowErrnoException();
   return size;
}

bool FileHandleImpl::Truncate(int64_t size) {
   return ftruncate(descriptor.posix, size) == 0;
}

} // namespace Pelion::System
