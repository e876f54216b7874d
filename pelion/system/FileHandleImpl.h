// The open-file object behind FileHandle.
#pragma once

#include "lib/file/fileIO.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/FileHandle.h"

#include <string>

namespace Pelion::System {

// Owns one base-library descriptor record; every exception names the path given here.
class FileHandleImpl : public ObjectImpl, public FileHandle {
public:
   // Nothing is opened.
   explicit FileHandleImpl(const std::string& path);
   // Closes a file still open, so a handle dropped on an error path does not leak it.
   ~FileHandleImpl() override;

   void Open(int32_t openAction, int32_t access) override;
   bool Close() override;
   bool IsOpen() override;
   uint32_t Read(void* buffer, uint32_t length) override;
   uint32_t Write(const void* buffer, uint32_t length) override;
   bool Sync() override;
   int64_t Seek(int64_t offset, int32_t origin) override;
   int64_t GetSize() override;
   bool Truncate(int64_t size) override;

private:
   FileIODescriptor descriptor;
   std::string path;
};

} // namespace Pelion::System
