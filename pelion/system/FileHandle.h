// An open file: reads, writes, seeks, size, sync and truncation.
#pragma once

#include "pelion/core/Object.h"

#include <cstdint>

namespace Pelion::System {

// Created closed through the system factory's CreateFileHandle. Failed opens, reads and
// writes throw the file I/O exceptions; the handle closes its file when it is destroyed. Not
// locked: one thread at a time per handle.
class FileHandle : public virtual Object {
public:
   // openAction 0 open, 1 open and empty, 2 open or create, 3 create new, 4 create or empty;
   // access takes the base library's FILEIO_OPEN_* flags.
   virtual void Open(int32_t openAction, int32_t access) = 0;
   // True when closing failed.
   virtual bool Close() = 0;
   virtual bool IsOpen() = 0;
   // The bytes read; fewer than length (0 included) at the end of the file.
   virtual uint32_t Read(void* buffer, uint32_t length) = 0;
   virtual uint32_t Write(const void* buffer, uint32_t length) = 0;
   virtual bool Sync() = 0;
   // origin 0 start, 1 current position, 2 end; the new position. Throws SystemException.
   virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
   // Throws SystemException.
   virtual int64_t GetSize() = 0;
   virtual bool Truncate(int64_t size) = 0;
};

} // namespace Pelion::System
