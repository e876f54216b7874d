// An object that writes its own text, for formatter arguments too large to copy first.
#pragma once

namespace Pelion {

class Writer;

// Writes the object's text to a writer (used for logging SOAP reply bodies without
// building them as one string first).
class Printable {
public:
   virtual void WriteTo(Writer& out) const = 0;

protected:
   ~Printable() = default;
};

} // namespace Pelion
