// The reader on a file of its own, and the base of the console reader.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/Reader.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// Read failures throw the file I/O exception for errno with the path. The object's lock is
// never taken by its own operations; callers may use it. Destruction closes the file.
class FileReaderPosix : public virtual Reader, public LockableObjectImpl {
public:
   FileReaderPosix() = default;
   ~FileReaderPosix() override;

   // Opens path read-only, closing a file still open. Called by the factory.
   void Open(const std::string& path);

   // One read(2): the bytes read, -1 at the end of the file, 0 when interrupted.
   int32_t Read(void* buffer, int32_t length) override;
   void Close() override;

protected:
   // A reader over a descriptor it does not own, such as standard input.
   explicit FileReaderPosix(int32_t descriptor) : descriptor(descriptor) {}

   std::string path;
   int32_t descriptor = -1;
};

} // namespace Pelion::System
