// A reusable XML parser that feeds a handler.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Reader.h"
#include "pelion/core/Ref.h"
#include "pelion/xml/XMLHandler.h"

#include <string>

namespace Pelion::Xml {

// Parses whole texts one at a time; several threads need several parsers (see
// XMLParserPool). Names are not namespace-processed. With `untrustedInput` the handler's
// limits apply and entity declarations are refused; expat's guard against entity expansion
// is always on. Malformed input, a refused entity or a failing handler throw
// XMLParseException (the handler's reason is logged); reader failures propagate. On success
// `result` holds what the handler produced (a Document for the document builder); on
// failure it is untouched. The parser can be used again after any failure.
class XMLParser : public virtual Object {
public:
   virtual void Parse(Reader& reader, Ref<Object>& result) = 0;
   virtual void ParseString(const std::string& text, Ref<Object>& result) = 0;
   virtual void Parse(Reader& reader, bool untrustedInput, Ref<Object>& result) = 0;
   virtual void ParseString(const std::string& text, bool untrustedInput, Ref<Object>& result) = 0;
   virtual void SetHandler(XMLHandler* handler) = 0;
   virtual XMLHandler* GetHandler() const = 0;
};

void CreateXMLParser(XMLHandler* handler, Ref<XMLParser>& out);

} // namespace Pelion::Xml
