// Data objects to and from XML text: the SOAP encoding, read back with the configuration
// encoding as the fallback.
#pragma once

#include "pelion/core/Ref.h"

#include <string>

namespace Ostra {
class Any;
}

namespace QorOstra {

// "" for no object. The object in the SOAP encoding of the version of that name (its
// internal version with `internalVersion`); an unknown version name passes the version map's
// exception.
std::string SerializeToXml(Ostra::Any* object, const std::string& versionName,
                           bool internalVersion);

// No object for "". SOAP-encoded text first (with the installed result filter), then a
// configuration document whose element "val" holds the object in "tovan.version.version1".
// Text that neither reads gives no object; text that is not well-formed XML throws only with
// `rethrowParseErrors`.
Pelion::Ref<Ostra::Any> DeserializeFromXml(const std::string& xml, bool rethrowParseErrors);

} // namespace QorOstra
