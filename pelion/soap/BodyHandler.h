// A per-version handler of SOAP bodies, as the SOAP request handler consults it.
#pragma once

#include "pelion/core/Object.h"

#include <string>

namespace Pelion::Soap {

class BodyHandler : public virtual Object {
public:
   // The namespace text; true when the handler registers under its namespace.
   virtual bool GetNamespace(std::string& out) const = 0;
   // The version URI; false, leaving `out` alone, when the handler has none.
   virtual bool GetVersionUri(std::string& out) const = 0;
   virtual bool IsDisabled() const = 0;
};

} // namespace Pelion::Soap
