// Fuzz driver: the XML document parser in untrusted mode (limits, no entities) and in trusted
// mode, and a parsed document written and parsed again. Comments inside elements are followed
// by a newline on every write, so only documents without them must come back byte for byte.
#include "fuzz/FuzzSupport.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/XMLHandler.h"
#include "pelion/xml/XMLParser.h"

namespace {

using namespace Pelion;

Ref<Xml::Document> Parse(const std::string& text, bool untrusted = false) {
   Ref<Xml::XMLHandler> handler;
   Xml::CreateXMLDocHandler(handler);
   Ref<Xml::XMLParser> parser;
   Xml::CreateXMLParser(handler.Get(), parser);
   Ref<Object> result;
   parser->ParseString(text, untrusted, result);
   return Ref<Xml::Document>(dynamic_cast<Xml::Document*>(result.Get()));
}

std::string Compact(const Xml::Document& document) {
   Ref<StringWriter> out = NewStringWriter();
   document.Serialize(*out);
   return out->GetString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const std::string text(reinterpret_cast<const char*>(data), size);
   try {
      Parse(text, true);
   } catch (const Exception&) {
      // Refused as untrusted input; trusted files may still go past the limits.
   }
   Ref<Xml::Document> document;
   try {
      document = Parse(text);
   } catch (const Exception&) {
      return 0;
   }
   KelFuzz::Check(document.Get() != nullptr && document->GetRootElement() != nullptr,
                  "a parsed document has a root");
   const std::string written = Compact(*document);
   Ref<Xml::Document> again = Parse(written);
   if (written.find("<!--") == std::string::npos) {
      KelFuzz::Check(Compact(*again) == written, "a written document reads back the same");
   }
   // Indented output grows with the square of the depth: only for inputs of the fuzzer's
   // usual size, not for the deep seeds.
   if (size <= 4096) {
      Ref<StringWriter> pretty = NewStringWriter();
      document->SerializePretty(*pretty);
      Parse(pretty->GetString());
   }
   return 0;
}
