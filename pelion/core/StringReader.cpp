// A reader over the bytes of a string.
#include "pelion/core/StringReader.h"

#include "pelion/core/ObjectImpl.h"

#include <algorithm>
#include <cstring>

namespace Pelion {

namespace {

class StringReaderImpl : public StringReader, public ObjectImpl {
public:
   explicit StringReaderImpl(const std::string& text) : text(text) {}

   int32_t Read(void* buffer, int32_t length) override {
      const size_t remaining = text.size() - position;
      if (remaining == 0) {
         return -1;
      }
      if (length <= 0) {
         return 0;
      }
      const size_t n = std::min(remaining, static_cast<size_t>(length));
      std::memcpy(buffer, text.data() + position, n);
      position += n;
      return static_cast<int32_t>(n);
   }
   void Close() override {}
   void SetString(const std::string& replacement) override {
      text = replacement;
      position = 0;
   }

private:
   std::string text;
   size_t position = 0;
};

} // namespace

void NewStringReader(const std::string& text, Ref<StringReader>& out) {
   out = new StringReaderImpl(text);
}

} // namespace Pelion
