// The SAX driver: expat without namespace processing, prefixes resolved here, one frame per
// open element, and the error text composed from the handlers' context paragraphs.
#include "ostra/soapParse/ParseDocument.h"

#include "lib/misc/random.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"

#include <expat.h>

#include <array>
#include <cstring>
#include <string_view>

namespace Ostra::SoapParse {

namespace {

// A salt for a parser's hash tables from the system's cryptographic source, as expat draws
// its own, but many at a time: a system call for every parser was a tenth of the parse of a
// small document. 0 (none could be drawn) leaves the choice to expat.
unsigned long NextHashSalt() {
   thread_local std::array<unsigned long, 32> salts;
   thread_local size_t next = salts.size();
   if (next == salts.size()) {
      if (!Random_Crypto(sizeof salts, salts.data())) {
         return 0;
      }
      next = 0;
   }
   return salts[next++];
}

bool IsNamespaceDeclaration(const char* name) {
   return std::strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':');
}

bool IsXsiType(const std::string& ns, const std::string& localName) {
   return localName == "type" && ns == kXsiNamespace;
}

// The texts of an exception caught around a handler call: "<what>: <exception>" for the core
// library's exceptions, "<unknown>" for any other.
template <typename F>
bool CallHandler(std::string& error, const char* unexpected, const char* unknown, F&& call) {
   try {
      return call();
   } catch (const Pelion::Exception& e) {
      Pelion::FormatInto(error, unexpected, e);
   } catch (...) {
      error.append(unknown);
   }
   return false;
}

} // namespace

// The C call-backs: each forwards to the driver, which never lets an exception through.
struct ParseDocumentCallbacks {
   static void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** attributes) {
      auto* self = static_cast<ParseDocument*>(data);
      self->Guarded([&] { self->OnStartElement(name, attributes); });
   }
   static void XMLCALL End(void* data, const XML_Char*) {
      auto* self = static_cast<ParseDocument*>(data);
      self->Guarded([&] { self->OnEndElement(); });
   }
   static void XMLCALL Characters(void* data, const XML_Char* text, int length) {
      auto* self = static_cast<ParseDocument*>(data);
      self->Guarded([&] { self->OnCharacters(text, length); });
   }
   static void XMLCALL Entity(void* data, const XML_Char* name, int, const XML_Char*, int,
                              const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
      auto* self = static_cast<ParseDocument*>(data);
      self->Guarded([&] { self->OnEntityDeclaration(name); });
   }
};

ParseDocument::ParseDocument(int32_t chunkSize, int32_t maxDepth, int32_t maxElements)
    : parser(XML_ParserCreate_MM(nullptr, nullptr, nullptr)), chunkSize(chunkSize),
      maxDepth(maxDepth), maxElements(maxElements) {
   if (parser == nullptr) {
      throw std::bad_alloc();
   }
   // A new parser needs no reset.
   PrepareDocument();
}

ParseDocument::~ParseDocument() {
   XML_ParserFree(parser);
}

void ParseDocument::SetUp() {
   XML_ParserReset(parser, nullptr);
   PrepareDocument();
}

void ParseDocument::PrepareDocument() {
   // A reset clears the salt: each document gets one of its own.
   XML_SetHashSalt(parser, NextHashSalt());
   XML_SetUserData(parser, this);
   XML_SetElementHandler(parser, &ParseDocumentCallbacks::Start, &ParseDocumentCallbacks::End);
   XML_SetCharacterDataHandler(parser, &ParseDocumentCallbacks::Characters);
   XML_SetEntityDeclHandler(parser, &ParseDocumentCallbacks::Entity);
}

void ParseDocument::AddNamespace(const std::string& prefix, const std::string& uri) {
   Bind(prefix, uri);
}

void ParseDocument::PushHandler(ContextHandler* root) {
   elementCount = 0;
   if (frames.capacity() == 0) {
      // Deep enough for most documents at once.
      frames.reserve(16);
   }
   frames.push_back({static_cast<int64_t>(XML_GetCurrentLineNumber(parser)),
                     static_cast<int64_t>(XML_GetCurrentColumnNumber(parser)), root,
                     bindings.size()});
}

void* ParseDocument::GetBuffer() {
   const int size = firstBuffer ? chunkSize : 2 * chunkSize;
   firstBuffer = true;
   return XML_GetBuffer(parser, size);
}

bool ParseDocument::ParseBuffer(int32_t length, bool final, std::string& errorText) {
   stopped = false;
   error = &errorText;
   if (length > 0 || final) {
      if (XML_ParseBuffer(parser, length, final) != XML_STATUS_ERROR) {
         if (final && !stopped && !frames.empty()) {
            EndTop();
         }
      } else if (!stopped) {
         const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(parser));
         lastExpatError = text != nullptr ? text : "";
         lastExpatErrorLine = static_cast<uint32_t>(XML_GetCurrentLineNumber(parser));
         if (text != nullptr) {
            Pelion::FormatInto(errorText, "\nError returned by expat parser: %1", lastExpatError);
         } else {
            errorText.append("\nUnknown error result from expat parser");
         }
         Stop();
      }
   }
   error = nullptr;
   if (stopped) {
      SetUp();
   }
   return !stopped;
}

void ParseDocument::Cancel(std::string& errorText) {
   error = &errorText;
   Unwind();
   error = nullptr;
   SetUp();
}

template <typename F> void ParseDocument::Guarded(F&& body) {
   try {
      body();
   } catch (...) {
      // Only the driver's own bookkeeping (an allocation) can get here.
      try {
         if (!stopped) {
            error->append("\nUnknown exception inside the XML parser");
            Stop();
         }
      } catch (...) {
         XML_StopParser(parser, XML_FALSE);
         stopped = true;
         frames.clear();
      }
   }
}

void ParseDocument::Stop() {
   XML_StopParser(parser, XML_FALSE);
   stopped = true;
   Unwind();
}

void ParseDocument::Unwind() {
   while (!frames.empty()) {
      const Frame frame = frames.back();
      error->append("\n");
      try {
         frame.handler->AbortContext(*error);
      } catch (const Pelion::Exception& e) {
         Pelion::FormatInto(*error, "Unexpected exception from AbortContext: %1", e);
      } catch (...) {
         error->append("Unknown exception from AbortContext()");
      }
      if (frame.line >= 0 && frame.column >= 0) {
         Pelion::FormatInto(*error, "\nat line %1, column %2", frame.line, frame.column);
      }
      frames.pop_back();
   }
}

void ParseDocument::Bind(std::string_view prefix, std::string_view uri) {
   if (bindings.capacity() == 0) {
      // Room for a SOAP envelope's usual declarations at once.
      bindings.reserve(8);
      bindingText.reserve(256);
   }
   bindings.push_back({bindingText.size(), prefix.size(), uri.size()});
   bindingText.append(prefix).append(uri);
}

bool ParseDocument::FindBinding(std::string_view prefix, std::string_view& uri) const {
   for (auto binding = bindings.rbegin(); binding != bindings.rend(); ++binding) {
      const std::string_view text(bindingText.data() + binding->begin,
                                  binding->prefixLength + binding->uriLength);
      if (text.substr(0, binding->prefixLength) == prefix) {
         uri = text.substr(binding->prefixLength);
         return true;
      }
   }
   return false;
}

bool ParseDocument::Resolve(const std::string& name, bool attribute, std::string& ns,
                            std::string& localName) {
   const size_t colon = name.rfind(':');
   if (colon == std::string::npos) {
      localName = name;
      std::string_view uri;
      ns.assign(FindBinding(std::string_view(), uri) ? uri : std::string_view());
      return true;
   }
   const std::string_view prefix(name.data(), colon);
   std::string_view uri;
   if (!FindBinding(prefix, uri) || uri.empty()) {
      Pelion::FormatInto(*error,
                         attribute ? "Attribute name %1 uses an undefined namespace prefix %2"
                                   : "Element tag %1 uses an undefined namespace prefix %2",
                         name, std::string(prefix));
      return false;
   }
   ns.assign(uri);
   localName.assign(name, colon + 1, std::string::npos);
   return true;
}

bool ParseDocument::DeclareNamespaces(const char** attributes) {
   for (const char** a = attributes; a[0] != nullptr; a += 2) {
      if (a[1] == nullptr) {
         Pelion::FormatInto(*error, "Attribute %1 has no definition", a[0]);
         return false;
      }
      if (!IsNamespaceDeclaration(a[0])) {
         continue;
      }
      const char* prefix = a[0][5] == ':' ? a[0] + 6 : "";
      if (*prefix != '\0' && *a[1] == '\0') {
         Pelion::FormatInto(*error, "Definition for namespace prefix \"%1\" has empty value",
                            prefix);
         return false;
      }
      Bind(prefix, a[1]);
   }
   return true;
}

bool ParseDocument::DeliverAttributes(ContextHandler* handler, const char** attributes,
                                      bool toChild) {
   for (const char** a = attributes; a[0] != nullptr; a += 2) {
      if (IsNamespaceDeclaration(a[0])) {
         continue;
      }
      attrName = a[0];
      if (!Resolve(attrName, true, attrNs, attrLocal)) {
         return false;
      }
      if (IsXsiType(attrNs, attrLocal)) {
         continue;
      }
      attrValue = a[1];
      try {
         const bool accepted =
             toChild ? handler->SetChildAttribute(attrName, attrNs, attrLocal, attrValue, *error)
                     : handler->SetAttribute(attrName, attrNs, attrLocal, attrValue, *error);
         if (!accepted) {
            return false;
         }
      } catch (const Pelion::Exception& e) {
         Pelion::FormatInto(*error, "Unexpected exception setting attribute %1: %2", attrName, e);
         return false;
      } catch (...) {
         Pelion::FormatInto(*error, "Unknown exception setting attribute %1", attrName);
         return false;
      }
   }
   return true;
}

void ParseDocument::OnStartElement(const char* name, const char** attributes) {
   if (stopped) {
      return;
   }
   if (maxElements > 0 && ++elementCount > maxElements) {
      Pelion::FormatInto(*error, "XML document element count exceeds configured maximum %1",
                         maxElements);
      return Stop();
   }
   if (maxDepth > 0 && frames.size() > static_cast<size_t>(maxDepth)) {
      Pelion::FormatInto(*error, "XML element depth exceeds configured maximum %1", maxDepth);
      return Stop();
   }
   if (!DeclareNamespaces(attributes)) {
      return Stop();
   }
   if (!bindings.empty()) {
      for (const char** a = attributes; a[0] != nullptr; a += 2) {
         const char* colon = std::strrchr(a[0], ':');
         const char* local = colon != nullptr ? colon + 1 : a[0];
         if (std::strcmp(local, "nil") != 0) {
            continue;
         }
         std::string_view uri;
         if (FindBinding(std::string_view(a[0], colon != nullptr ? colon - a[0] : 0), uri) &&
             uri == kXsiNamespace) {
            Pelion::FormatInto(*error,
                               "\nAttribute %1 not allowed on element %2, which is not nillable.",
                               a[0], name);
            return Stop();
         }
      }
   }
   elementName.assign(name);
   const std::string& qualifiedName = elementName;
   if (!Resolve(qualifiedName, false, elementNs, elementLocal)) {
      return Stop();
   }
   ContextHandler* parent = frames.back().handler;
   if (parent->AcceptsChildAttributes() && !DeliverAttributes(parent, attributes, true)) {
      return Stop();
   }
   ContextHandler* child = nullptr;
   try {
      child = parent->SelectContextHandler(qualifiedName, elementNs, elementLocal, *error);
   } catch (const Pelion::Exception& e) {
      Pelion::FormatInto(*error, "Unexpected exception from SelectContextHandler: %1", e);
   } catch (...) {
      error->append("Unknown exception from SelectContextHandler()");
   }
   if (child == nullptr) {
      return Stop();
   }
   frames.push_back({static_cast<int64_t>(XML_GetCurrentLineNumber(parser)),
                     static_cast<int64_t>(XML_GetCurrentColumnNumber(parser)), child,
                     bindings.size()});
   if (child->AcceptsXsiType()) {
      for (const char** a = attributes; a[0] != nullptr; a += 2) {
         if (IsNamespaceDeclaration(a[0])) {
            continue;
         }
         attrName = a[0];
         if (!Resolve(attrName, true, attrNs, attrLocal)) {
            return Stop();
         }
         if (!IsXsiType(attrNs, attrLocal)) {
            continue;
         }
         attrValue = a[1];
         if (!CallHandler(*error, "Unexpected exception setting XSI type: %1",
                          "Unknown exception setting XSI type",
                          [&] { return child->SetXsiType(attrValue, *error); })) {
            return Stop();
         }
      }
   }
   if (child->AcceptsAttributes() && !DeliverAttributes(child, attributes, false)) {
      return Stop();
   }
   if (!CallHandler(*error, "Unexpected exception from StartContext: %1",
                    "Unknown exception from StartContext()",
                    [&] { return child->StartContext(*error); })) {
      return Stop();
   }
}

void ParseDocument::OnCharacters(const char* text, int length) {
   if (stopped) {
      return;
   }
   ContextHandler* handler = frames.back().handler;
   if (!CallHandler(*error, "Unexpected exception from OnCharacters(): %1",
                    "Unknown exception from OnCharacters()",
                    [&] { return handler->OnCharacters(text, length, *error); })) {
      Stop();
   }
}

void ParseDocument::OnEndElement() {
   if (!stopped) {
      EndTop();
   }
}

void ParseDocument::EndTop() {
   ContextHandler* handler = frames.back().handler;
   if (!CallHandler(*error, "Unexpected exception from EndContext(): %1",
                    "Unknown exception from EndContext()",
                    [&] { return handler->EndContext(*error); })) {
      return Stop();
   }
   frames.pop_back();
   const size_t kept = frames.empty() ? 0 : frames.back().bindings;
   if (kept < bindings.size()) {
      bindingText.resize(bindings[kept].begin);
      bindings.resize(kept);
   }
}

void ParseDocument::OnEntityDeclaration(const char* name) {
   if (stopped) {
      return;
   }
   Pelion::FormatInto(
       *error, "entity definition rejected for %1 - no entity definitions are allowed", name);
   Stop();
}

} // namespace Ostra::SoapParse
