// Fuzz driver: the two splitters of command lines, the command runner's and the string
// utilities'.
#include "fuzz/FuzzSupport.h"
#include "pelion/core/CommandLineSplitter.h"
#include "pelion/core/StringUtil.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const std::string line(reinterpret_cast<const char*>(data), size);
   std::vector<std::string> words = {"left over"};
   Pelion::System::SplitCommandLine(line, words);
   size_t total = 0;
   for (const std::string& word : words) {
      total += word.size();
   }
   KelFuzz::Check(total <= line.size(), "words are no longer than the line");
   std::vector<std::string> arguments = {"left over"};
   Pelion::StringUtil::SplitArguments(line, arguments);
   return 0;
}
