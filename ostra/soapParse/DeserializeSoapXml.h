// Reading one stand-alone SOAP-serialized value from text.
#pragma once

#include "pelion/core/Ref.h"

#include <string>

namespace Pelion {
class Reader;
}

namespace Ostra {

class Any;
class ResultFilter;
class Type;
class Version;

// Null `expectedType`: any type; null `version`: the document's ("versionId" with its "urn:"
// namespace, or the namespace alone). Content the parse refuses is logged at error level and
// raises the InvalidRequest fault; text that is not well-formed XML throws the parser's
// XMLParseException with its line. Required properties the version does not show are handed
// to `filter` when there are any and a filter is given.
void DeserializeSoapXml(Pelion::Reader& reader, Pelion::Ref<Any>& out, Type* expectedType,
                        const Version* version, ResultFilter* filter);
void DeserializeSoapXml(const std::string& text, Pelion::Ref<Any>& out, Type* expectedType,
                        const Version* version, ResultFilter* filter);

} // namespace Ostra
