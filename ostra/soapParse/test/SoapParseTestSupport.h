// What the parser's tests share: feeding a text through the driver, and reading fields back
// as text.
#pragma once

#include "ostra/Any.h"
#include "ostra/soapParse/ParseDocument.h"

#include <string>

namespace SoapParseTest {

// Feeds the text in chunks of `chunk` bytes, then the final call.
bool Feed(Ostra::SoapParse::ParseDocument& document, const std::string& text, std::string& error,
          size_t chunk = 8172);

// The field of a data object as text: "<unset>", numbers in decimal, booleans as true/false,
// arrays as their elements joined by ",", references as "<type>:<id>[@guid]".
std::string FieldText(const Ostra::Any* object, const std::string& field);

constexpr char kEnvelopeOpen[] =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";

} // namespace SoapParseTest
