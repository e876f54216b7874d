// What the fuzz drivers share: a scratch file for parsers that read by name, and the check
// that turns a broken invariant into a crash the fuzzer (or the corpus replay) reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace KelFuzz {

// Stops the process so that libFuzzer keeps the input and the replay test fails.
inline void Check(bool holds, const char* what) {
   if (!holds) {
      std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
      std::abort();
   }
}

// One file per process, rewritten with each input.
class ScratchFile {
public:
   ScratchFile() {
      char name[] = "/tmp/kel-fuzz-XXXXXX";
      const int fd = mkstemp(name);
      Check(fd >= 0, "scratch file created");
      file = fdopen(fd, "w+b");
      path = name;
   }
   ~ScratchFile() {
      std::fclose(file);
      std::remove(path.c_str());
   }
   ScratchFile(const ScratchFile&) = delete;
   ScratchFile& operator=(const ScratchFile&) = delete;

   // Replaces the content with the input and returns the path.
   const std::string& Write(const uint8_t* data, size_t size) {
      Check(std::freopen(path.c_str(), "w+b", file) != nullptr, "scratch file reopened");
      Check(std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0,
            "scratch file written");
      return path;
   }

private:
   std::string path;
   FILE* file;
};

} // namespace KelFuzz
