// Text helpers of the HTTP layer: query strings, URL coding and HTML escaping.
#pragma once

#include <map>
#include <string>

namespace Pelion::Http {

// Splits "k=v&k2=v2" into pairs: every "=" switches to the value and is dropped, "&" ends a
// pair, a pair with an empty key or ending with "=" as the text's last character is not
// stored. Values are URL-decoded, keys are not; a later pair replaces an earlier one.
void ParseQueryString(const std::string& text, std::map<std::string, std::string>& out);

// "+" becomes a blank; "%" followed by at least two characters becomes the byte those two
// give as a hexadecimal number (as far as they parse); a "%" without two characters after
// it is kept.
std::string UrlDecode(const std::string& text);

// Letters and digits copied, every other byte as "%" and two lower-case hex digits.
std::string PercentEncode(const std::string& text);

// '"', '&', '<' and '>' as entities; every other byte (the apostrophe too) copied.
std::string EscapeHtml(const std::string& text);

// As EscapeHtml, with each "\r\n", "\r" and "\n" as one "<br />".
std::string EscapeHtmlWithBreaks(const std::string& text);

} // namespace Pelion::Http
