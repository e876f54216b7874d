// A writer that collects its bytes in a string.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <cstddef>
#include <string>

namespace Pelion {

// Write appends; Close and Clear empty the text; ToString returns a copy of it. Used by one
// thread at a time.
class StringWriter : public Writer {
public:
   virtual void Clear() = 0;
   virtual size_t GetLength() const = 0;
   // Valid until the next change.
   virtual const std::string& GetString() const = 0;
   virtual void Reserve(size_t capacity) = 0;
};

Ref<StringWriter> NewStringWriter();
void NewStringWriter(Ref<StringWriter>& out);

} // namespace Pelion
