// The parser: expat over a reader, its events handed to an XMLHandler.
#include "pelion/xml/XMLParser.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/StringReader.h"
#include "pelion/xml/ParsingAbortedException.h"
#include "pelion/xml/XMLParseException.h"

#include <expat.h>

#include <new>

namespace Pelion::Xml {

namespace {

// Feeds a reader's text to expat in pieces and turns expat's C callbacks into XMLHandler calls.
// Parse resets expat, installs the callbacks, opens the handler with StartDocument and then loops
// over XML_Parse until the reader reports its end. The static callbacks get the parser object back
// as user data, and those with a handler event go through Dispatch, which turns an exception into
// a stop. A stop makes XML_Parse return an error, so aborted and malformed input both leave
// through ThrowParseError. The expat parser, the handler and the entity switch are shared by these
// steps, so calls to Parse must not overlap.
constexpr int kPieceSize = 10240;

// Expat passes null for an absent part, such as the encoding of a declaration that has none;
// constructing a std::string from null is undefined, so it becomes an empty string.
std::string FromC(const XML_Char* text) {
   return text == nullptr ? std::string() : std::string(text);
}

void LogError(const char* message) {
   Service::Logger* logger = Service::GetDefaultLogger();
   if (logger->level >= Service::kLogError) {
      Service::Log(logger, Service::kLogError, message);
   }
}

// The level is tested before the arguments are handed on, so a call below that level does no
// formatting. A call with a message alone picks the overload above.
template <typename... Args> void LogError(const char* format, const Args&... args) {
   Service::Logger* logger = Service::GetDefaultLogger();
   if (logger->level >= Service::kLogError) {
      Service::Log(logger, Service::kLogError, format, args...);
   }
}

class XMLParserImpl : public virtual XMLParser, public ObjectImpl {
public:
   // The null encoding leaves expat to detect it from the byte order mark or the XML declaration.
   // A null handler is accepted here and refused by Parse.
   explicit XMLParserImpl(XMLHandler* handler)
       : handler(handler), parser(XML_ParserCreate(nullptr)) {
      if (parser == nullptr) {
         throw std::bad_alloc();
      }
   }

   ~XMLParserImpl() override { XML_ParserFree(parser); }

   void Parse(Reader& reader, Ref<Object>& result) override { Parse(reader, false, result); }

   void ParseString(const std::string& text, Ref<Object>& result) override {
      ParseString(text, false, result);
   }

   void ParseString(const std::string& text, bool untrustedInput, Ref<Object>& result) override {
      Ref<StringReader> reader;
      NewStringReader(text, reader);
      Parse(*reader, untrustedInput, result);
   }

   void Parse(Reader& reader, bool untrustedInput, Ref<Object>& result) override {
      if (!handler) {
         throw InvalidStateException("XML parser has no handler");
      }
      // Fails only while this parser is inside one of its own callbacks.
      if (!XML_ParserReset(parser, nullptr)) {
         throw InvalidStateException("XML parser is busy");
      }
      // XML_ParserReset clears the callbacks and the user data, so they are installed again for
      // each parse, after the reset.
      InstallCallbacks();
      // Set on each parse, before the first piece is fed, so the choice of an earlier parse does
      // not carry over.
      rejectEntities = untrustedInput;

      Ref<Object> produced;
      handler->StartDocument(untrustedInput, produced);
      // From here on Reset runs on success and on each throw. Declared after `produced`, the guard
      // runs before that reference is dropped.
      ScopeExitGuard resetHandler([this] { handler->Reset(); });

      char buffer[kPieceSize];
      for (;;) {
         const int32_t count = reader.Read(buffer, kPieceSize);
         const bool last = count == -1;
         // The end of input goes to expat as an empty final piece, which is when it reports a
         // document left unclosed. With full reads, 25000 bytes arrive as 10240, 10240 and 4520,
         // then the -1 makes a fourth call.
         if (XML_Parse(parser, buffer, last ? 0 : count, last ? XML_TRUE : XML_FALSE) !=
             XML_STATUS_OK) {
            ThrowParseError();
         }
         if (last) {
            break;
         }
      }
      // Reached only after expat has accepted the final piece; a throw above leaves `result` as it
      // was.
      result = std::move(produced);
   }

   void SetHandler(XMLHandler* newHandler) override { handler = newHandler; }
   XMLHandler* GetHandler() const override { return handler.Get(); }

private:
   void InstallCallbacks() {
      // The callbacks cast this pointer straight back to XMLParserImpl, so it must be passed as
      // that type and not as one of its bases.
      XML_SetUserData(parser, this);
      XML_SetElementHandler(parser, &OnStartElement, &OnEndElement);
      XML_SetCharacterDataHandler(parser, &OnCharacters);
      XML_SetProcessingInstructionHandler(parser, &OnProcessingInstruction);
      XML_SetCommentHandler(parser, &OnComment);
      XML_SetCdataSectionHandler(parser, &OnStartCData, &OnEndCData);
      XML_SetXmlDeclHandler(parser, &OnXmlDecl);
      XML_SetEntityDeclHandler(parser, &OnEntityDecl);
   }

   // After a stop by a callback the message is expat's generic one for an aborted parse; the cause
   // is not part of the exception.
   [[noreturn]] void ThrowParseError() {
      const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(parser));
      throw XMLParseException(text != nullptr ? text : "Unknown XML_Parse failure",
                              static_cast<uint32_t>(XML_GetCurrentLineNumber(parser)));
   }

   // XML_FALSE makes the stop final instead of resumable. Expat may still deliver a few callbacks
   // before XML_Parse returns.
   void Stop() { XML_StopParser(parser, XML_FALSE); }

   // Runs one handler call; no exception may unwind through expat's C frames, so a failure
   // stops the parser and surfaces as XMLParseException once XML_Parse has returned.
   template <typename Call> static void Dispatch(void* userData, Call call) noexcept {
      auto* self = static_cast<XMLParserImpl*>(userData);
      try {
         call(*self->handler);
      } catch (const ParsingAbortedException&) {
         // A deliberate abort stops the parse without a log entry here, unlike the two cases
         // below.
         self->Stop();
      } catch (const Exception& e) {
         LogError("Unexpected exception parsing XML document: %1", e);
         self->Stop();
      } catch (...) {
         LogError("Unknown exception parsing XML document");
         self->Stop();
      }
   }

   static void XMLCALL OnStartElement(void* userData, const XML_Char* name,
                                      const XML_Char** attributes) {
      auto* self = static_cast<XMLParserImpl*>(userData);
      // During a callback expat reports where the current event starts, here the tag; lines count
      // from 1, columns from 0.
      const int line = static_cast<int>(XML_GetCurrentLineNumber(self->parser));
      const int column = static_cast<int>(XML_GetCurrentColumnNumber(self->parser));
      Dispatch(userData, [&](XMLHandler& h) { h.StartElement(name, line, column, attributes); });
   }

   static void XMLCALL OnEndElement(void* userData, const XML_Char* name) {
      // The conversion of `name` to a std::string happens inside the call, so a failed allocation
      // is caught by Dispatch too.
      Dispatch(userData, [&](XMLHandler& h) { h.EndElement(name); });
   }

   static void XMLCALL OnCharacters(void* userData, const XML_Char* data, int length) {
      Dispatch(userData, [&](XMLHandler& h) { h.Characters(data, length); });
   }

   static void XMLCALL OnProcessingInstruction(void* userData, const XML_Char* target,
                                               const XML_Char* data) {
      Dispatch(userData,
               [&](XMLHandler& h) { h.ProcessingInstruction(FromC(target), FromC(data)); });
   }

   static void XMLCALL OnComment(void* userData, const XML_Char* text) {
      Dispatch(userData, [&](XMLHandler& h) { h.Comment(FromC(text)); });
   }

   static void XMLCALL OnStartCData(void* userData) {
      Dispatch(userData, [](XMLHandler& h) { h.StartCData(); });
   }

   static void XMLCALL OnEndCData(void* userData) {
      Dispatch(userData, [](XMLHandler& h) { h.EndCData(); });
   }

   static void XMLCALL OnXmlDecl(void* userData, const XML_Char* version, const XML_Char* encoding,
                                 int /*standalone*/) {
      Dispatch(userData, [&](XMLHandler& h) { h.XmlDecl(FromC(version), FromC(encoding)); });
   }

   static void XMLCALL OnEntityDecl(void* userData, const XML_Char* entityName,
                                    int /*isParameterEntity*/, const XML_Char* /*value*/,
                                    int /*valueLength*/, const XML_Char* /*base*/,
                                    const XML_Char* /*systemId*/, const XML_Char* /*publicId*/,
                                    const XML_Char* /*notationName*/) {
      auto* self = static_cast<XMLParserImpl*>(userData);
      if (!self->rejectEntities) {
         return;
      }
      // A failure to log must neither cross expat's C frames nor prevent the stop below.
      try {
         LogError("XML entity \"%1\" was defined in the input.\nThe parser is configured to "
                  "reject XML entity definitions.",
                  FromC(entityName));
      } catch (...) {
      }
      self->Stop();
   }

   Ref<XMLHandler> handler;
   const XML_Parser parser;
   bool rejectEntities = false;
};

} // namespace

void CreateXMLParser(XMLHandler* handler, Ref<XMLParser>& out) {
   out = new XMLParserImpl(handler);
}

} // namespace Pelion::Xml
