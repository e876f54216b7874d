// Gzip compression of one file through zlib's deflate.
#include "pelion/system/CompressFile.h"

#include "lib/file/file.h"
#include "lib/file/fileIO.h"

#include <vector>
#include <zlib.h>

namespace Pelion::System {

namespace {

constexpr size_t kPieceSize = 49152;
// Window bits above 15 ask deflate for the gzip wrapper with a default header.
constexpr int kGzipWindowBits = 31;
constexpr int kMemoryLevel = 8;

// Closes the descriptor when it is still open at the end of the scope.
class OpenFile {
public:
   OpenFile() { FileIO_Invalidate(&fd); }
   OpenFile(const OpenFile&) = delete;
   OpenFile& operator=(const OpenFile&) = delete;
   ~OpenFile() {
      if (FileIO_IsValid(&fd)) {
         FileIO_Close(&fd);
      }
   }
   FileIODescriptor* Get() { return &fd; }

private:
   FileIODescriptor fd;
};

// Ends the stream on every path once it was initialised.
class DeflateStream {
public:
   DeflateStream() = default;
   DeflateStream(const DeflateStream&) = delete;
   DeflateStream& operator=(const DeflateStream&) = delete;
   ~DeflateStream() {
      if (initialised) {
         deflateEnd(&stream);
      }
   }
   bool Init(int level) {
      initialised = deflateInit2(&stream, level, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                                 Z_DEFAULT_STRATEGY) == Z_OK;
      return initialised;
   }
   z_stream* Get() { return &stream; }

private:
   z_stream stream{};
   bool initialised = false;
};

// Runs the whole source through deflate into the destination; false on any failure.
bool Deflate(FileIODescriptor* in, FileIODescriptor* out, int level) {
   DeflateStream deflater;
   if (!deflater.Init(level)) {
      return false;
   }
   z_stream* stream = deflater.Get();
   std::vector<unsigned char> input(kPieceSize);
   std::vector<unsigned char> output(kPieceSize);
   int flush = Z_NO_FLUSH;
   do {
      size_t got = 0;
      FileIOResult read = FileIO_Read(in, input.data(), kPieceSize, &got);
      if (read != FILEIO_SUCCESS && read != FILEIO_EOF) {
         return false;
      }
      flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
      stream->next_in = input.data();
      stream->avail_in = static_cast<uInt>(got);
      do {
         stream->next_out = output.data();
         stream->avail_out = static_cast<uInt>(kPieceSize);
         if (deflate(stream, flush) == Z_STREAM_ERROR) {
            return false;
         }
         size_t produced = kPieceSize - stream->avail_out;
         size_t written = 0;
         if (FileIO_Write(out, output.data(), produced, &written) != FILEIO_SUCCESS ||
             written != produced) {
            return false;
         }
      } while (stream->avail_out == 0);
   } while (flush != Z_FINISH);
   return true;
}

} // namespace

void CompressFile(const std::string& source, const std::string& destination, int32_t level) {
   OpenFile in;
   if (FileIO_Open(in.Get(), source.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_ACTION_OPEN) !=
       FILEIO_SUCCESS) {
      return;
   }
   OpenFile out;
   if (FileIO_Open(out.Get(), destination.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                   FILEIO_ACTION_CREATE_EMPTY) != FILEIO_SUCCESS) {
      return;
   }
   if (level == -1) {
      level = 9;
   }
   bool done = level >= 0 && level <= 9 && Deflate(in.Get(), out.Get(), level);
   // A destination that cannot be closed cleanly may lack its last bytes.
   done = FileIO_Close(out.Get()) == FILEIO_SUCCESS && done;
   FileIO_Close(in.Get());
   if (done) {
      File_UnlinkIfExists(source.c_str());
   } else {
      File_UnlinkIfExists(destination.c_str());
   }
}

} // namespace Pelion::System
