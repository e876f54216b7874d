// A reader over the bytes of a string.
#pragma once

#include "pelion/core/Reader.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Pelion {

// Reads its own copy of a text from the start; Close does nothing. Used by one thread at a
// time.
class StringReader : public Reader {
public:
   // Replaces the text and reads it again from the start.
   virtual void SetString(const std::string& text) = 0;
};

void NewStringReader(const std::string& text, Ref<StringReader>& out);

} // namespace Pelion
