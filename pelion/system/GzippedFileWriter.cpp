// Writes through zlib's gzip file functions.
#include "pelion/system/GzippedFileWriter.h"

#include "pelion/core/Exception.h"
#include "pelion/system/ThrowZlibError.h"

#include <cerrno>
#include <zlib.h>

namespace Pelion::Service {

GzippedFileWriter::GzippedFileWriter(const std::string& name) : fileName(name) {
   errno = 0;
   file = gzopen(fileName.c_str(), "wb1");
   if (file == nullptr) {
      // gzopen leaves errno alone when only its own allocation failed.
      ThrowZlibError(errno != 0 ? Z_ERRNO : Z_MEM_ERROR, fileName, "Failed to open write file");
   }
}

GzippedFileWriter::~GzippedFileWriter() {
   if (file != nullptr) {
      gzclose(file);
   }
}

void GzippedFileWriter::Write(const void* data, int32_t length) {
   if (length <= 0) {
      return;
   }
   if (file == nullptr) {
      // Silently dropping the bytes would pass for a successful write.
      throw InvalidStateException("Write after close: " + fileName);
   }
   const char* at = static_cast<const char*>(data);
   int32_t accepted = 0;
   while (accepted < length) {
      int count = gzwrite(file, at + accepted, static_cast<unsigned>(length - accepted));
      if (count > 0) {
         accepted += count;
         continue;
      }
      int code = Z_OK;
      gzerror(file, &code);
      if (code == Z_ERRNO && (errno == EAGAIN || errno == EINTR)) {
         // zlib keeps the error and would refuse every later write without this.
         gzclearerr(file);
         continue;
      }
      ThrowZlibError(code, fileName, "Failed to write file");
   }
}

void GzippedFileWriter::Close() {
   if (file == nullptr) {
      return;
   }
   int result = gzclose(file);
   file = nullptr;
   if (result != Z_OK) {
      ThrowZlibError(result, fileName, "Failed to close file");
   }
}

} // namespace Pelion::Service
