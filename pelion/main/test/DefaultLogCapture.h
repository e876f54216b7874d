// Collects what reaches the default logger's output while it lives.
#pragma once

#include "pelion/main/LogOutput.h"
#include "pelion/main/LogWriter.h"
#include "pelion/main/Logger.h"
#include "pelion/main/ObjectImpl.h"
#include "pelion/main/Writer.h"

#include <mutex>
#include <string>

namespace Pelion::Service {

// Hooks a writer into the default logger's output on construction and unhooks it on destruction,
// so an instance covers exactly the scope it is declared in. Entries pass from the logger to the
// LogWriter and on into LockedText, whose mutex lets logging threads append while the test copies
// through Text(). The name registers and later removes the writer, so it has to be free on that
// output.
class DefaultLogCapture {
public:
   explicit DefaultLogCapture(const char* name) : name(name) {
      CreateLogWriter("trivia", text.Get(), "continue", writer);
      GetDefaultLogger()->GetOutput()->AddWriter(name, writer.Get());
   }
   ~DefaultLogCapture() {
      Ref<LogWriter> removed;
      GetDefaultLogger()->GetOutput()->RemoveWriter(name, removed);
   }
   DefaultLogCapture(const DefaultLogCapture&) = delete;
   DefaultLogCapture& operator=(const DefaultLogCapture&) = delete;

   // Safe while pool threads still log: a test may poll it for a line.
   std::string Text() const { return text->Copy(); }

private:
   class LockedText : public Writer, public ObjectImpl {
   public:
      void Write(const void* data, int32_t length) override {
         std::lock_guard<std::mutex> hold(mutex);
         bytes.append(static_cast<const char*>(data), static_cast<size_t>(length));
      }
      void Close() override {
         std::lock_guard<std::mutex> hold(mutex);
         // Closing also empties the text, so copy it before anything closes the writer.
         bytes.clear();
      }
      std::string Copy() const {
         std::lock_guard<std::mutex> hold(mutex);
         return bytes;
      }

   private:
      mutable std::mutex mutex;
      std::string bytes;
   };

   // Kept as a bare pointer and read again in the destructor, so the string must outlive the
   // capture; a literal does.
   const char* name;
   Ref<LockedText> text{new LockedText()};
   Ref<LogWriter> writer;
};

} // namespace Pelion::Service
