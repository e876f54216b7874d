// A writer that compresses into a gzip file at zlib's fastest level.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Writer.h"

#include <cstdint>
#include <string>

struct gzFile_s;

namespace Pelion::Service {

// Creates or truncates the file at construction (SystemException for an errno failure, else
// FileIOException). Interrupted writes are retried. Close completes the gzip stream and
// reports a failure to do so; the destructor closes silently. Writing after Close throws
// InvalidStateException. One thread at a time.
class GzippedFileWriter : public Writer, public ObjectImpl {
public:
   explicit GzippedFileWriter(const std::string& fileName);
   ~GzippedFileWriter() override;
   GzippedFileWriter(const GzippedFileWriter&) = delete;
   GzippedFileWriter& operator=(const GzippedFileWriter&) = delete;

   void Write(const void* data, int32_t length) override;
   void Close() override;

private:
   gzFile_s* file;
   std::string fileName;
};

} // namespace Pelion::Service
