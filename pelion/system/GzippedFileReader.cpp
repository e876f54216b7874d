// Reads through zlib's gzip file functions, retrying interrupted reads through the caller.
#include "pelion/system/GzippedFileReader.h"

#include "pelion/system/ThrowZlibError.h"

#include <cerrno>
#include <zlib.h>

namespace Pelion::Service {

GzippedFileReader::GzippedFileReader(const std::string& name) : fileName(name) {
   errno = 0;
   file = gzopen(fileName.c_str(), "rb");
   if (file == nullptr) {
      // gzopen leaves errno alone when only its own allocation failed.
      ThrowZlibError(errno != 0 ? Z_ERRNO : Z_MEM_ERROR, fileName, "Failed to open read file");
   }
}

GzippedFileReader::~GzippedFileReader() {
   Close();
}

int32_t GzippedFileReader::Read(void* buffer, int32_t length) {
   if (file == nullptr) {
      return -1;
   }
   int count = gzread(file, buffer, length > 0 ? static_cast<unsigned>(length) : 0);
   if (count > 0) {
      return count;
   }
   int code = Z_OK;
   gzerror(file, &code);
   if (count == 0) {
      // A truncated stream ends like a whole one, with the buffer error left pending.
      if (code == Z_OK) {
         return -1;
      }
      ThrowZlibError(code, fileName, "Failed to read file");
   }
   if (code == Z_ERRNO && (errno == EAGAIN || errno == EINTR)) {
      // zlib keeps the error and would refuse every later read without this.
      gzclearerr(file);
      return 0;
   }
   ThrowZlibError(code, fileName, "Failed to read file");
}

void GzippedFileReader::Close() {
   if (file != nullptr) {
      gzclose(file);
      file = nullptr;
   }
}

} // namespace Pelion::Service
