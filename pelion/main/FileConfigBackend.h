// The configuration document kept in a file, plain or gzip-compressed, replaced atomically.
#pragma once

#include "pelion/core/ConfigBackend.h"
#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <string>

namespace Pelion::Service {

// A save writes "<file>.tmp" and renames it over the file only once it is complete, so a
// failed save leaves the file as it was (and may leave the temporary file behind).
// Compressed mode keeps the document in "<name>.gz"; when only a plain "<name>" exists it
// reads that one and deletes it once a save has replaced it.
class FileConfigBackend : public ObjectImpl, public ConfigBackend {
public:
   // A relative name is taken from the current directory. A negative buffer size stands for
   // 32768 bytes. Of the flags only kXmlConfigCompressed counts here; compressed mode refuses
   // a name containing ".gz" (InvalidArgumentException).
   FileConfigBackend(const std::string& fileName, int32_t bufferSize, uint32_t flags);

   void OpenRead(Ref<Reader>& out) override;
   void OpenWrite(Ref<Writer>& out) override;
   void Commit() override;
   void Close() override;

private:
   bool IsCompressed() const;

   std::string filePath;
   std::string fileName;
   std::string tempName;
   Ref<Reader> reader;
   Ref<Writer> writer;
   uint32_t flags;
   bool removePlainFile = false;
   int32_t bufferSize;
};

} // namespace Pelion::Service
