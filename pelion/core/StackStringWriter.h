// The uncounted writer through which the formatter appends to a caller's string.
#pragma once

#include "pelion/core/StackAllocated.h"
#include "pelion/core/Writer.h"

#include <string>

namespace Pelion {

// Appends to a string the caller owns and keeps alive; lives on the stack for one call.
class StackStringWriter : public Writer, public StackAllocated {
public:
   explicit StackStringWriter(std::string& target) : text(&target) {}

   void Write(const void* data, int32_t length) override;
   // Clears the target string.
   void Close() override;
   std::string ToString() const override { return *text; }

private:
   std::string* text;
};

} // namespace Pelion
