// Masking of secret values before they are written to the log.
#pragma once

#include <string>

namespace Ostra {
class DataField;
}

// The text logged in place of a secret value.
inline constexpr const char kQorNotShown[] = "(not shown)";

// True for an argument name that marks a secret: it contains "password" or "chapsecret" in
// any case.
bool QorIsSecretArgumentName(const std::string& name);
// True for a parameter whose value must not be logged: its descriptor is marked secret, or
// its name is a secret argument name.
bool QorIsSecretParameter(const Ostra::DataField& parameter);

// The name a session is logged under: its key is the session cookie, so logs carry the first
// 16 hex digits of the key's SHA-256 instead. Empty for an empty key.
std::string QorSessionLogName(const std::string& sessionKey);

// In an OVF environment document, sets "oe:value" to "(not shown)" on every Property of the
// root's first PropertySection whose "oe:key" contains "pass" or "chapsecret" in any case.
// True, with the document written to `out`, when at least one value was masked; false, `out`
// untouched, when none was or the text does not parse.
bool QorRedactOvfEnvironment(const std::string& document, std::string& out);
