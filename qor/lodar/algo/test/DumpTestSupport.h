// Writing records into a string and reading them back from one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace LodarTest {

template <typename Write> std::string DumpText(Write&& write) {
   char* buffer = nullptr;
   size_t length = 0;
   FILE* file = open_memstream(&buffer, &length);
   write(file);
   std::fclose(file);
   std::string text(buffer, length);
   std::free(buffer);
   return text;
}

// A read stream over a copy of the text.
class TextFile {
public:
   explicit TextFile(const std::string& text) : text(text.empty() ? std::string(" ") : text) {
      file = fmemopen(this->text.data(), this->text.size(), "r");
   }
   ~TextFile() { std::fclose(file); }
   TextFile(const TextFile&) = delete;
   TextFile& operator=(const TextFile&) = delete;
   operator FILE*() const { return file; }
   // What is left unread.
   std::string Rest() {
      std::string rest;
      for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
         rest += static_cast<char>(c);
      }
      return rest;
   }

private:
   std::string text;
   FILE* file;
};

} // namespace LodarTest
