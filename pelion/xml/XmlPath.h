// Slash-path queries over an element tree.
#pragma once

#include <string>
#include <vector>

namespace Pelion::Xml {

class ElementNode;

// A path such as "root/child/@attr" or "*/child/leaf": the first component names `element`
// itself ("*" for any name), each further one a child element by local name ("*" for any).
// A component "@name" yields that attribute when the element has it (and ends the walk);
// otherwise it is taken as an element name. At the end of the path the value is the text of
// the element's first child, which must be a text node.

// The first match along first matching children; false, `value` untouched, when none.
bool GetPathValue(const ElementNode* element, const std::string& path, std::string& value);
// Every match, following all matching children depth first in document order; true when
// at least one value was found.
bool GetPathValues(const ElementNode* element, const std::string& path,
                   std::vector<std::string>& values);

} // namespace Pelion::Xml
