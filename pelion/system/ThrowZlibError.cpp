// The mapping of zlib result codes to exceptions and their names.
#include "pelion/system/ThrowZlibError.h"

#include "pelion/core/Exception.h"

#include <cerrno>
#include <zlib.h>

namespace Pelion::Service {

namespace {

const char* ZlibErrorName(int code) {
   switch (code) {
   case Z_STREAM_END:
      return "Stream end";
   case Z_NEED_DICT:
      return "Need dict";
   case Z_STREAM_ERROR:
      return "Stream error";
   case Z_DATA_ERROR:
      return "Data error";
   case Z_MEM_ERROR:
      return "Memory error";
   case Z_BUF_ERROR:
      return "Buffer error";
   case Z_VERSION_ERROR:
      return "Version error";
   default:
      return "Unknown error";
   }
}

} // namespace

void ThrowZlibError(int code, const std::string& fileName, const std::string& text) {
   if (code == Z_ERRNO) {
      throw SystemException(errno, text + " " + fileName);
   }
   throw FileIOException(fileName, text + " " + fileName + " Zlib error " + ZlibErrorName(code));
}

} // namespace Pelion::Service
