// The events of an XML parse, and the handler that builds a document from them.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Pelion::Service {
class Config;
}

namespace Pelion::Xml {

class Document;

// Names arrive as written ("prefix:name"); namespace declarations are ordinary attributes.
// A handler may throw to end the parse: the parser catches it, stops and reports an
// XMLParseException. Serves one parse at a time.
class XMLHandler : public virtual Object {
public:
   virtual void ProcessingInstruction(const std::string& target, const std::string& data) = 0;
   // `attributes` alternates names and values and ends with a null entry.
   virtual void StartElement(const std::string& name, int line, int column,
                             const char** attributes) = 0;
   virtual void EndElement(const std::string& name) = 0;
   virtual void StartCData() = 0;
   virtual void EndCData() = 0;
   virtual void Comment(const std::string& text) = 0;
   // One piece of character data, not NUL-terminated; one text may come in several pieces.
   virtual void Characters(const char* data, int length) = 0;
   virtual void XmlDecl(const std::string& version, const std::string& encoding) = 0;
   // Prepares a parse and stores into `result` the object it will produce.
   virtual void StartDocument(Ref<Object>& result) = 0;
   virtual void StartDocument(bool untrustedInput, Ref<Object>& result) = 0;
   // Forgets the parse; runs after every parse, also a failed one.
   virtual void Reset() = 0;
};

// A handler that builds a Document. For untrusted input it limits the bytes counted
// ("pelion/xml/doc/maxChars", default 2^31), the nodes ("pelion/xml/doc/maxNodes", 2^21) and
// the depth ("pelion/xml/doc/maxDepth", 8192), read once here from `config`; a limit that is
// not an integer throws NumberFormatException. Past a limit the parse stops with a warning
// in the default log.
void CreateXMLDocHandler(const Service::Config& config, Ref<XMLHandler>& out);
// The same with the application's configuration once it is initialised (SetAppConfigForLimits),
// else with every limit at its default.
void CreateXMLDocHandler(Ref<XMLHandler>& out);
// Called by the application when its initialisation ends, with its configuration; null goes
// back to the defaults. Thread safe. Handlers made before keep the limits they read.
void SetAppConfigForLimits(Service::Config* config);
// The document `text` holds, parsed as untrusted input with the default handler; null when the
// parse gives no document. A malformed text throws XMLParseException.
Ref<Document> ParseUntrustedDocument(const std::string& text);

} // namespace Pelion::Xml
