// Texts that are kept apart by kind: type names, method names, URIs and property paths.
#pragma once

#include "ostra/PropertyPath.h"

#include <string>

namespace Ostra {

// Each holds one text. They are distinct types so that their fields, boxes and arrays keep
// their own kind while three of them travel as "string".
#define OSTRA_STRING_TYPE(Class)                                                                   \
   class Class {                                                                                   \
   public:                                                                                         \
      Class() = default;                                                                           \
      Class(std::string text) : text(std::move(text)) {}                                           \
      Class(const char* text) : text(text) {}                                                      \
      const std::string& GetText() const noexcept { return text; }                                 \
      std::string& GetText() noexcept { return text; }                                             \
      friend bool operator==(const Class& a, const Class& b) { return a.text == b.text; }          \
                                                                                                   \
   private:                                                                                        \
      std::string text;                                                                            \
   }

OSTRA_STRING_TYPE(TypeName);
OSTRA_STRING_TYPE(MethodName);
OSTRA_STRING_TYPE(Uri);

#undef OSTRA_STRING_TYPE

} // namespace Ostra
