// Masking of secret values before they are written to the log.
#pragma once

#include <string>

// True for a name that marks a secret: it contains "pass" or "chapsecret" in any case.
bool QorIsSecretName(const std::string& name);

// In an OVF environment document, sets "oe:value" to "(not shown)" on every Property of the
// root's first PropertySection whose "oe:key" is a secret name. True, with the document
// written to `out`, when at least one value was masked; false, `out` untouched, when none
// was or the text does not parse.
bool QorRedactOvfEnvironment(const std::string& document, std::string& out);
