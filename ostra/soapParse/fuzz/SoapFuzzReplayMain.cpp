// Replays a fuzz driver over every file of the directories (or files) named on the command
// line, so that each input once found stays fixed. libFuzzer brings its own main instead.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Replay(const std::filesystem::path& file) {
   std::ifstream in(file, std::ios::binary);
   const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
   std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
   std::fflush(stdout);
   LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char** argv) {
   size_t count = 0;
   for (int i = 1; i < argc; ++i) {
      const std::filesystem::path place(argv[i]);
      std::vector<std::filesystem::path> files;
      if (std::filesystem::is_directory(place)) {
         for (const auto& entry : std::filesystem::directory_iterator(place)) {
            if (entry.is_regular_file()) {
               files.push_back(entry.path());
            }
         }
         std::sort(files.begin(), files.end());
      } else {
         files.push_back(place);
      }
      for (const auto& file : files) {
         Replay(file);
         ++count;
      }
   }
   if (count == 0) {
      std::fprintf(stderr, "no inputs to replay\n");
      return 1;
   }
   std::printf("%zu inputs replayed\n", count);
   return 0;
}
