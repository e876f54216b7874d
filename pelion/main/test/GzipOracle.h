// Reads gzip files through zlib's own reader, the oracle for the files the roller compresses.
#pragma once

#include <string>
#include <zlib.h>

namespace Pelion::TestSupport {

// The inflated contents; false when the file cannot be opened or is not a whole gzip stream.
inline bool Gunzip(const std::string& path, std::string& out) {
   out.clear();
   gzFile in = gzopen(path.c_str(), "rb");
   if (in == nullptr) {
      return false;
   }
   // A plain file would be passed through unchanged.
   bool compressed = gzdirect(in) == 0;
   char buffer[8192];
   int got = 0;
   while ((got = gzread(in, buffer, sizeof buffer)) > 0) {
      out.append(buffer, static_cast<size_t>(got));
   }
   int error = Z_OK;
   gzerror(in, &error);
   bool whole = got == 0 && error == Z_OK;
   return gzclose(in) == Z_OK && whole && compressed;
}

} // namespace Pelion::TestSupport
