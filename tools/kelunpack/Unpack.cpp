// Reading, checking and decompressing a state file: a 4-byte little-endian length, then zlib.
#include "tools/kelunpack/Unpack.h"

#include "tools/kelunpack/CompatMask.h"

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace Kelunpack {
namespace {

constexpr off_t kMaxFileSize = 2147483650LL;
// Deflate cannot expand one input byte into more than 1032 output bytes.
constexpr uint64_t kMaxInflateRatio = 1032;

// Owns the descriptor, so each early return in Unpack closes it. Copying is ruled out because two
// owners would close it twice; a negative value means open failed and there is nothing to close.
class Fd {
public:
   explicit Fd(int fd) : fd_(fd) {}
   ~Fd() {
      if (fd_ >= 0) close(fd_);
   }
   Fd(const Fd&) = delete;
   Fd& operator=(const Fd&) = delete;
   int Get() const { return fd_; }

private:
   int fd_;
};

// Reads up to size bytes; returns the count read, or -1 when a read fails.
ssize_t ReadFully(int fd, char* buf, size_t size) {
   size_t done = 0;
   while (done < size) {
      ssize_t n = read(fd, buf + done, size - done);
      // A signal that interrupts the read is no failure: the same part is asked for again. A short
      // read goes round the loop too, so a count below size means the file ended.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<size_t>(n);
   }
   return static_cast<ssize_t>(done);
}

bool ParseArgs(const std::vector<std::string>& args, std::string& path, bool& expand) {
   // Two elements are checked first, so a lone "-e" is taken as a file name and not as an option.
   if (args.size() == 2) {
      path = args[1];
      expand = false;
      return true;
   }
   if (args.size() == 3 && (args[1] == "--expand-compatlist" || args[1] == "-e")) {
      path = args[2];
      expand = true;
      return true;
   }
   return false;
}

} // namespace

int Unpack(const std::vector<std::string>& args, std::ostream& out) {
   std::string path;
   bool expand = false;
   if (!ParseArgs(args, path, expand)) {
      out << "Usage: " << (args.empty() ? "kelunpack" : args[0]) << " [--expand-compatlist] FILE\n";
      return 1;
   }

   Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
   if (fd.Get() < 0) {
      out << "Cannot open file: " << path << "\n";
      return 1;
   }
   struct stat st;
   int rc = fstat(fd.Get(), &st);
   if (rc != 0) {
      out << "Fstat failed: " << rc << "\n";
      return 1;
   }
   if (st.st_size == 0) {
      out << "Empty file: " << path << "\n";
      return 0;
   }

   // The zeros stand in for bytes a very short file lacks: a lone 07 gives the length 7, which is
   // printed before the size check refuses the file.
   unsigned char head[4] = {0, 0, 0, 0};
   ssize_t got = ReadFully(fd.Get(), reinterpret_cast<char*>(head), sizeof head);
   if (got <= 0) {
      out << "Failed to read first integer\n";
      return 1;
   }
   uint32_t length = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                     uint32_t(head[3]) << 24;
   // Shown as a signed number: 0xFFFFFFF0 prints as -16, though the checks below use the unsigned
   // value.
   out << static_cast<int32_t>(length) << "\n";
   if (st.st_size < 4 || st.st_size > kMaxFileSize) {
      // The tool's own message, misspelling included: keep it as it stands.
      out << "Invald data length: " << static_cast<int32_t>(length) << "\n";
      return 1;
   }

   // The size check above keeps this subtraction from wrapping and the product below well inside
   // 64 bits. The ratio is tested before the buffers are made, so a damaged length does not cause
   // a huge allocation: 4294967280 would need at least 4161790 compressed bytes.
   uint64_t packedSize = static_cast<uint64_t>(st.st_size) - 4;
   if (length > packedSize * kMaxInflateRatio) {
      out << "Damaged data: the length " << length << " is more than " << packedSize
          << " compressed bytes can hold\n";
      return 1;
   }

   std::string packed;
   std::string data;
   try {
      packed.resize(packedSize);
      data.resize(length);
   } catch (const std::bad_alloc&) {
      out << "Cannot allocate " << packedSize + length << " bytes\n";
      return 1;
   }
   ssize_t read = ReadFully(fd.Get(), packed.data(), packed.size());
   if (read < 0) {
      out << "Failed to read the data: " << std::strerror(errno) << "\n";
      return 1;
   }
   // Fewer bytes than expected come if the file shrank after fstat; only those read go to zlib.
   packed.resize(static_cast<size_t>(read));

   int zrc = Z_OK;
   // A file of just four bytes gets here only with length 0, as the ratio check refuses any other.
   // It prints as empty text, where zlib would report an error for empty input.
   if (!packed.empty()) {
      // Goes in as the room in data and comes back as the bytes written, so the resize cuts off
      // the unused zeros when the length was too large or the stream broke off.
      uLongf produced = length;
      zrc = uncompress(reinterpret_cast<Bytef*>(data.data()), &produced,
                       reinterpret_cast<const Bytef*>(packed.data()), packed.size());
      data.resize(produced);
   }

   // Expanded text gets no newline after it and plain text does, which is why the damage message
   // below adds one only when expanding.
   if (expand) {
      out << ExpandCompatMasks(data);
   } else {
      out << data << "\n";
   }
   if (zrc != Z_OK) {
      // The bytes that came out are printed anyway: they help to see where the damage starts.
      out << (expand ? "\n" : "") << "Damaged data: decompression failed (" << zError(zrc) << ")\n";
      return 1;
   }
   return 0;
}

} // namespace Kelunpack
