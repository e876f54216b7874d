// A reader that inflates a gzip file; a plain file is read unchanged.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Reader.h"

#include <cstdint>
#include <string>

// zlib's handle type, without pulling zlib's header into every user.
struct gzFile_s;

namespace Pelion::Service {

// Opened at construction (SystemException for an errno failure, else FileIOException). Read
// returns 0 for an interrupted call, to be repeated, and -1 at the end of the file or once
// closed; a corrupt or cut-off stream throws FileIOException. Close and the destructor ignore what
// closing reports. One thread at a time.
class GzippedFileReader : public Reader, public ObjectImpl {
public:
   explicit GzippedFileReader(const std::string& fileName);
   ~GzippedFileReader() override;
   GzippedFileReader(const GzippedFileReader&) = delete;
   GzippedFileReader& operator=(const GzippedFileReader&) = delete;

   int32_t Read(void* buffer, int32_t length) override;
   void Close() override;

private:
   gzFile_s* file;
   std::string fileName;
};

} // namespace Pelion::Service
