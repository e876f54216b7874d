// The exclusive canonical form (without comments) that signatures digest and sign.
#pragma once

#include <string>

namespace Pelion::Xml {
class ElementNode;
}

namespace Pelion::Xml::Security {

// Appends the canonical bytes of `element` and its descendants to `out`. Namespaces come from
// the element's ancestors too, but a start tag declares only the prefixes it uses itself (its
// own and its attributes') and not already declared alike by an enclosing written tag;
// attributes follow in (namespace URI, local name) order; comments are left out and empty
// elements written as start and end tag. A prefix that no ancestor declares throws
// InvalidArgumentException with nothing appended.
void CanonicalizeExclusive(const ElementNode& element, std::string& out);

} // namespace Pelion::Xml::Security
