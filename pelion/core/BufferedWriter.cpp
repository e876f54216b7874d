// A writer that gathers small writes before handing them to the next writer.
#include "pelion/core/BufferedWriter.h"

#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"

#include <cstring>
#include <memory>

namespace Pelion {

namespace {

class BufferedWriterImpl : public BufferedWriter, public ObjectImpl {
public:
   BufferedWriterImpl(int32_t size, const Ref<Writer>& next)
       : buffer(new char[static_cast<size_t>(size)]), size(size), next(next) {}

   void Write(const void* data, int32_t length) override {
      if (length <= 0) {
         return;
      }
      if (length > size) {
         Flush();
         next->Write(data, length);
         return;
      }
      if (count + length > size) {
         Flush();
      }
      std::memcpy(buffer.get() + count, data, static_cast<size_t>(length));
      count += length;
   }

   void Flush() override {
      if (count > 0) {
         next->Write(buffer.get(), count);
         count = 0;
      }
   }

   void Close() override {
      Flush();
      next->Flush();
      next->Close();
   }

private:
   std::unique_ptr<char[]> buffer;
   int32_t size;
   int32_t count = 0;
   Ref<Writer> next;
};

} // namespace

void NewBufferedWriter(int32_t size, const Ref<Writer>& next, Ref<BufferedWriter>& out) {
   if (size < 0) {
      throw InvalidArgumentException("negative buffer size");
   }
   if (!next) {
      throw InvalidArgumentException("no next writer");
   }
   out = new BufferedWriterImpl(size, next);
}

} // namespace Pelion
