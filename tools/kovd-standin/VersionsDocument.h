// The service-versions document clients fetch before they pick the API version to speak.
#pragma once

#include <string>

namespace KovdStandin {

// The document for `apiVersion` with the older known version ids as prior versions; false
// when the id is not a known one.
bool MakeVersionsDocument(const std::string& apiVersion, std::string& out);

// Writes it as "sdk/tovanServiceVersions.xml" under `documentRoot`, made when missing.
void WriteVersionsDocument(const std::string& documentRoot, const std::string& document);

} // namespace KovdStandin
