// The text readers of SOAP primitive values: one per primitive kind, over the text itself (for
// readers that collect character data, such as a SAX handler) or over a DOM element.
#pragma once

#include "pelion/core/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Pelion::Xml {
class ElementNode;
}

namespace Ostra {

// Text forms. Each throws what its conversion throws and catches nothing:
// - bool: ASCII case is folded; "true"/"1" and "false"/"0" are accepted, anything else (the
//   empty text included) throws TypeMismatchException whose message is the folded text.
// - byte, short, int: Pelion::StringUtil::ToInt8/16/32 (empty text gives 0);
//   NumberFormatException for bad syntax, NumberRangeException out of range.
// - long: Pelion::StringUtil::ToInt64, the same exceptions.
// - float, double: Pelion::StringUtil::ToFloat/ToDouble, decimal or exponent form; the empty
//   text throws NumberFormatException.
// - dateTime: XML-schema dateTime through DateTime::Parse (DateTimeFormatException).
// - base64Binary: standard base64 into `out`; invalid text throws Base64FormatException
//   (the element form turns it into InvalidArgumentException).
bool ParseSoapBool(const std::string& text);
int8_t ParseSoapByte(const std::string& text);
int16_t ParseSoapShort(const std::string& text);
int32_t ParseSoapInt(const std::string& text);
int64_t ParseSoapLong(const std::string& text);
float ParseSoapFloat(const std::string& text);
double ParseSoapDouble(const std::string& text);
Pelion::System::DateTime ParseSoapDateTime(const std::string& text);
void ParseSoapBinary(const std::string& text, std::vector<unsigned char>& out);

// The element's text: that of its first child that is a text node, else empty (later text
// nodes are ignored). The element must not be null.
const std::string& GetSoapElementText(const Pelion::Xml::ElementNode* element);

// Element forms: the text forms applied to GetSoapElementText. Strings and URIs are the text
// unchanged. Invalid base64 throws InvalidArgumentException "Invalid argument : " followed by
// the element written out as XML text.
bool ReadSoapBool(const Pelion::Xml::ElementNode* element);
int8_t ReadSoapByte(const Pelion::Xml::ElementNode* element);
int16_t ReadSoapShort(const Pelion::Xml::ElementNode* element);
int32_t ReadSoapInt(const Pelion::Xml::ElementNode* element);
int64_t ReadSoapLong(const Pelion::Xml::ElementNode* element);
float ReadSoapFloat(const Pelion::Xml::ElementNode* element);
double ReadSoapDouble(const Pelion::Xml::ElementNode* element);
Pelion::System::DateTime ReadSoapDateTime(const Pelion::Xml::ElementNode* element);
const std::string& ReadSoapString(const Pelion::Xml::ElementNode* element);
const std::string& ReadSoapUri(const Pelion::Xml::ElementNode* element);
void ReadSoapBinary(const Pelion::Xml::ElementNode* element, std::vector<unsigned char>& out);

} // namespace Ostra
