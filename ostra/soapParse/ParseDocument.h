// The incremental SAX driver over expat that routes every element of a document to context
// handlers, under depth and element-count limits.
#pragma once

#include "ostra/soapParse/ContextHandler.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

namespace Ostra::SoapParse {

struct ParseDocumentCallbacks;

// Feeding: PushHandler(root); then repeatedly GetBuffer, write at most the chunk size into it
// and ParseBuffer(count, false); at the end ParseBuffer(0, true), whose answer is the parse's.
// A false answer ends the feeding: the error text then holds the failing message followed,
// for every open element from the innermost out, by an empty line, the handler's context
// paragraph and "\nat line L, column C". Nothing is thrown to the caller and no exception
// crosses expat. Namespace prefixes are resolved here; entity declarations are refused.
// One thread at a time; the root handler is owned by the caller.
class ParseDocument {
public:
   // Limits of 0 or less are off.
   ParseDocument(int32_t chunkSize, int32_t maxDepth, int32_t maxElements);
   ~ParseDocument();
   ParseDocument(const ParseDocument&) = delete;
   ParseDocument& operator=(const ParseDocument&) = delete;

   // Binds a prefix for the whole document; before parsing starts.
   void AddNamespace(const std::string& prefix, const std::string& uri);
   void PushHandler(ContextHandler* root);
   // Room for the chunk size (twice that on the first call of the driver's life); null when
   // expat cannot give it (out of memory, or a parse already finished).
   void* GetBuffer();
   bool ParseBuffer(int32_t length, bool final, std::string& error);
   // For an owner whose input failed: appends the open elements' paragraphs, then resets.
   void Cancel(std::string& error);

   // Expat's own text and line of the last syntax error; empty until one happened.
   const std::string& GetLastExpatError() const noexcept { return lastExpatError; }
   uint32_t GetLastExpatErrorLine() const noexcept { return lastExpatErrorLine; }

private:
   friend struct ParseDocumentCallbacks;
   // A namespace binding: its prefix and then its URI, from `begin` of `bindingText`.
   struct Binding {
      size_t begin;
      size_t prefixLength;
      size_t uriLength;
   };
   struct Frame {
      int64_t line;
      int64_t column;
      ContextHandler* handler;
      // The bindings in force inside the element: the first this many of the list.
      size_t bindings;
   };

   // Resets the parser for a new document.
   void SetUp();
   // What the parser needs before a document: the handlers, this driver and a hash salt.
   void PrepareDocument();
   void OnStartElement(const char* name, const char** attributes);
   void OnEndElement();
   void OnCharacters(const char* text, int length);
   void OnEntityDeclaration(const char* name);
   // Runs a callback body; an exception escaping it stops the parse instead of crossing expat.
   template <typename F> void Guarded(F&& body);
   bool DeclareNamespaces(const char** attributes);
   void Bind(std::string_view prefix, std::string_view uri);
   // The URI of the innermost binding of the prefix ("" for the default namespace); false
   // when the prefix is not bound.
   bool FindBinding(std::string_view prefix, std::string_view& uri) const;
   bool Resolve(const std::string& name, bool attribute, std::string& ns, std::string& localName);
   bool DeliverAttributes(ContextHandler* handler, const char** attributes, bool toChild);
   void Stop();
   void Unwind();
   void EndTop();

   XML_ParserStruct* parser;
   int32_t chunkSize;
   int32_t maxDepth;
   int32_t maxElements;
   int32_t elementCount = 0;
   std::string* error = nullptr;
   bool firstBuffer = false;
   bool stopped = false;
   std::vector<Frame> frames;
   // Outermost first: an element's declarations follow those of its ancestors and go with it,
   // so no scope is copied for an element that declares a namespace; their texts share one
   // buffer.
   std::vector<Binding> bindings;
   std::string bindingText;
   std::string lastExpatError;
   uint32_t lastExpatErrorLine = 0;
   // Scratch names of the element being started, kept to spare allocations.
   std::string elementName;
   std::string elementNs;
   std::string elementLocal;
   std::string attrNs;
   std::string attrLocal;
   std::string attrName;
   std::string attrValue;
};

} // namespace Ostra::SoapParse
