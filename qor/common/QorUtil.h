// Small shared text helpers: trimming, the numeric-address test, the port data path and the
// product-version match.
#pragma once

#include <string>

namespace QorUtil {

// Remove every leading (trailing) character that is one of `characters`.
std::string TrimLeft(const std::string& text, const std::string& characters);
std::string TrimRight(const std::string& text, const std::string& characters);
// Both ends, with blank, carriage return, line feed and tab.
std::string Trim(const std::string& text);

// True for a numeric IPv4 or IPv6 address; no name is ever looked up.
bool IsValidIpAddress(const std::string& text);

// datastorePath + "/.dvsData/" + switchId + "/" + portKey; empty for an empty datastore path.
void GetDvsDataPath(const std::string& datastorePath, const std::string& switchId,
                    const std::string& portKey, std::string& out);

// Matches version a.b.c with build d against "p1[.p2[.p3[-p4]]]" with an optional suffix:
// the read numbers must be equal ("+": the last one may be greater), or with "<" the version
// must be at least the pattern. "e.x.p" matches only the pattern "e.x.p". Unparsable
// versions or builds are logged through "qorUtil" and never match.
bool VersionMatches(const std::string& pattern, const std::string& productVersion,
                    const std::string& productBuild);

} // namespace QorUtil
