// The writer on a file of its own.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Writer.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// Failures throw the file I/O exception for errno with the path. Flush syncs the file to
// disk. Destruction closes the file. Not locked.
class FileWriterPosix : public virtual Writer, public ObjectImpl {
public:
   FileWriterPosix() = default;
   ~FileWriterPosix() override;

   // Opens path write-only, creating it with the octal modeText (0644 when empty; the umask
   // applies), appending or truncating. A modeText without leading octal digits throws
   // InvalidArgumentException. Called once, by the factory.
   void Open(const std::string& path, const std::string& modeText, bool append);
   // The same, but `path` must not exist yet and is never followed through a symbolic link.
   void OpenNew(const std::string& path, const std::string& modeText);

   void Write(const void* data, int32_t length) override;
   void Close() override;
   // fsync; a descriptor that cannot be synced (a pipe, a special file) is no error.
   void Flush() override;

private:
   void OpenWithFlags(const std::string& path, const std::string& modeText, int flags);

   std::string path;
   int32_t descriptor = -1;
};

} // namespace Pelion::System
