// A writer that collects its bytes in a string.
#include "pelion/core/StringWriter.h"

#include "pelion/core/ObjectImpl.h"

namespace Pelion {

namespace {

class StringWriterImpl : public StringWriter, public ObjectImpl {
public:
   void Write(const void* data, int32_t length) override {
      if (length > 0) {
         text.append(static_cast<const char*>(data), static_cast<size_t>(length));
      }
   }
   void Close() override { Clear(); }
   void Clear() override { std::string().swap(text); }
   size_t GetLength() const override { return text.size(); }
   const std::string& GetString() const override { return text; }
   void Reserve(size_t capacity) override { text.reserve(capacity); }
   std::string ToString() const override { return text; }

private:
   std::string text;
};

} // namespace

Ref<StringWriter> NewStringWriter() {
   return Ref<StringWriter>(new StringWriterImpl);
}

void NewStringWriter(Ref<StringWriter>& out) {
   out = new StringWriterImpl;
}

} // namespace Pelion
