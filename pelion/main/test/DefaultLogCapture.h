// Collects what reaches the default logger's output while it lives.
#pragma once

#include "pelion/main/LogOutput.h"
#include "pelion/main/LogWriter.h"
#include "pelion/main/Logger.h"
#include "pelion/main/StringWriter.h"

#include <string>

namespace Pelion::Service {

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

   std::string Text() const { return text->GetString(); }

private:
   const char* name;
   Ref<StringWriter> text = NewStringWriter();
   Ref<LogWriter> writer;
};

} // namespace Pelion::Service
