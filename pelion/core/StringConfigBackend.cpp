// The string backend: a string reader over a copy, a string writer for the new text.
#include "pelion/core/StringConfigBackend.h"

#include "pelion/core/Exception.h"
#include "pelion/core/StringReader.h"

namespace Pelion::Service {

StringConfigBackend::StringConfigBackend(std::string* target) : text(target) {}

void StringConfigBackend::OpenRead(Ref<Reader>& out) {
   if (reader || writer) {
      throw InProgressException();
   }
   Ref<StringReader> stringReader;
   NewStringReader(*text, stringReader);
   reader = stringReader;
   out = reader;
}

void StringConfigBackend::OpenWrite(Ref<Writer>& out) {
   if (reader || writer) {
      throw InProgressException();
   }
   writer = NewStringWriter();
   out = writer;
}

void StringConfigBackend::Commit() {
   if (!writer) {
      throw InvalidStateException("Commit without OpenWrite");
   }
   *text = writer->GetString();
}

void StringConfigBackend::Close() {
   if (reader) {
      reader = nullptr;
   } else {
      writer = nullptr;
   }
}

} // namespace Pelion::Service
