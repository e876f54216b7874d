// Escaping for text placed inside a single-quoted script string.
#pragma once

#include <string>

namespace Ostra {

// Backslash, quotes, "%" (a javascript: link is percent-decoded before it runs), line breaks
// and other control bytes as script escapes; the result still needs HTML escaping when it
// goes into an attribute.
std::string DebugBrowseScriptString(const std::string& text);

} // namespace Ostra
