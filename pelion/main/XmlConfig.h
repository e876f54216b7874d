// Configurations whose main tree is stored as an XML document.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Pelion::Service {

// Flags of CreateXmlConfigFromFile; they may be combined.
enum XmlConfigFlags : uint32_t {
   kXmlConfigCompact = 1,    // no indentation in the saved file
   kXmlConfigCompressed = 2, // the file is kept gzip-compressed as "<fileName>.gz"
};

// A configuration over the file `fileName` (a relative name is taken from the current
// directory); saves are written through a buffer of `bufferSize` bytes (negative: 32768)
// to "<file>.tmp", which then replaces the file. Nothing is loaded yet: call Load.
void CreateXmlConfigFromFile(const std::string& fileName, int32_t bufferSize, uint32_t flags,
                             Ref<Config>& out);

// A configuration whose document is the caller's string: Load parses it, Save replaces it.
// The string must outlive the configuration. Nothing is loaded yet.
void CreateXmlConfigFromString(std::string* text, Ref<Config>& out);

} // namespace Pelion::Service
