// The handler that builds a Document from parse events, with limits for untrusted input.
#include "pelion/xml/XMLHandler.h"

#include "pelion/core/Config.h"
#include "pelion/core/Log.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/xml/CDataNode.h"
#include "pelion/xml/CommentNode.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/ParsingAbortedException.h"
#include "pelion/xml/ProcessingInstructionNode.h"
#include "pelion/xml/TextNode.h"
#include "pelion/xml/XMLParser.h"
#include "pelion/xml/XmlChecks.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

namespace Pelion::Xml {

namespace {

// Turns parse events into a Document, with the stack openNodes marking where the next node goes.
// StartDocument must come first: it creates the document and zeroes the counters. Each later event
// counts its characters and, where it makes one, its node, before PushNode links the node under
// the innermost open one. Limits apply only when StartDocument was told the input is untrusted;
// going over one logs a warning and throws ParsingAbortedException. The functions at the end pick
// the configuration the limits are read from.
constexpr int64_t kDefaultMaxChars = int64_t{1} << 31;
// 2,097,152 nodes, where text, comments and CDATA sections count as well as elements.
constexpr int64_t kDefaultMaxNodes = int64_t{1} << 21;
constexpr int64_t kDefaultMaxDepth = 8192;

// Relies on GetInt64 leaving value alone when the key is not set, so that the fallback survives.
int64_t ReadLimit(const Service::Config::View& view, const char* key, int64_t fallback) {
   int64_t value = fallback;
   view.GetInt64(key, value);
   return value;
}

// Two overloads keep the character count unsigned and the node and depth counts signed, without
// conversions at the calls.
void LogWarning(const char* format, uint64_t count, uint64_t maximum) {
   Service::Logger* logger = Service::GetDefaultLogger();
   if (logger->level >= Service::kLogWarning) {
      Service::Log(logger, Service::kLogWarning, format, count, maximum);
   }
}

void LogWarning(const char* format, int64_t count, int64_t maximum) {
   Service::Logger* logger = Service::GetDefaultLogger();
   if (logger->level >= Service::kLogWarning) {
      Service::Log(logger, Service::kLogWarning, format, count, maximum);
   }
}

class XMLDocHandlerImpl : public XMLHandler, public ObjectImpl {
public:
   // The limits are read once, so later changes to the configuration do not reach an existing
   // handler.
   explicit XMLDocHandlerImpl(const Service::Config& config) {
      Ref<Service::Config::View> view;
      config.GetRootView(view);
      maxChars =
          static_cast<uint64_t>(ReadLimit(*view, "pelion/xml/doc/maxChars", kDefaultMaxChars));
      maxNodes = ReadLimit(*view, "pelion/xml/doc/maxNodes", kDefaultMaxNodes);
      maxDepth = ReadLimit(*view, "pelion/xml/doc/maxDepth", kDefaultMaxDepth);
   }

   // Without the flag the input counts as trusted, and no limit is applied.
   void StartDocument(Ref<Object>& result) override { StartDocument(false, result); }

   void StartDocument(bool untrustedInput, Ref<Object>& result) override {
      // An aborted parse leaves its open nodes on the stack, so they are dropped before the
      // handler is used again.
      openNodes.clear();
      enforcing = untrustedInput;
      Ref<Document> created;
      CreateDocument(created);
      document = created.Get();
      // From here on result owns the document and the handler has only a plain pointer, so the
      // caller must keep result until the parse ends.
      result = created;
      nodeCount = 0;
      charCount = 0;
   }

   // Forgets the plain pointers, as the document may go away after this. StartDocument has to run
   // before the next event.
   void Reset() override {
      openNodes.clear();
      document = nullptr;
   }

   void XmlDecl(const std::string& version, const std::string& encoding) override {
      AddChars(version.size());
      AddChars(encoding.size());
      document->SetVersion(version);
      document->SetEncoding(encoding);
   }

   void StartElement(const std::string& name, int line, int column,
                     const char** attributes) override {
      AddNode(name.size());
      // Only a name of the form prefix:local (two names joined by one colon) is split; any
      // other keeps its whole text as the local name, so that the local name alone is still
      // a name that can be written back.
      const size_t colon = name.find(':');
      // a:b gives the prefix a and the local name b, while :b, a: and a:b:c are kept whole with an
      // empty prefix.
      const bool qualified = colon != std::string::npos &&
                             name.find(':', colon + 1) == std::string::npos &&
                             IsXmlName(name.substr(0, colon)) && IsXmlName(name.substr(colon + 1));
      Ref<ElementNode> element;
      if (!qualified) {
         CreateElementNode(std::string(), name, line, column, element);
      } else {
         CreateElementNode(name.substr(0, colon), name.substr(colon + 1), line, column, element);
      }
      // The array alternates names and values and ends with a null pointer.
      for (size_t i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2) {
         // Counted before it is stored, so an attribute that breaks the limit is not copied.
         AddChars(std::strlen(attributes[i]) + std::strlen(attributes[i + 1]));
         element->SetAttribute(attributes[i], attributes[i + 1]);
      }
      PushNode(element.Get());
   }

   // The name is not compared: the parser must deliver matching start and end events.
   void EndElement(const std::string& /*name*/) override { PopNode(); }

   void Characters(const char* data, int length) override {
      if (!openNodes.empty()) {
         Node* last = openNodes.back()->GetLastChild();
         // Text arriving in pieces is joined. The pieces ab and cd make one node abcd, counted as
         // one node and four characters.
         if (last != nullptr && last->GetNodeType() == TEXT_NODE) {
            AddChars(static_cast<uint64_t>(length));
            dynamic_cast<TextNode*>(last)->AppendText(data, length);
            return;
         }
      }
      AddNode(static_cast<uint64_t>(length));
      Ref<TextNode> text;
      CreateTextNode(text);
      text->AppendText(data, length);
      // Pushed and popped at once, so a leaf passes the same depth check as an element.
      PushNode(text.Get());
      PopNode();
   }

   void StartCData() override {
      // The characters are counted when they arrive, and their text child is a node of its own, so
      // a section with text counts as two nodes.
      AddNode(0);
      Ref<CDataNode> section;
      CreateCDataNode(section);
      // Stays open, so the characters inside become its text child.
      PushNode(section.Get());
   }

   void EndCData() override { PopNode(); }

   void Comment(const std::string& text) override {
      AddNode(text.size());
      Ref<CommentNode> comment;
      CreateCommentNode(comment);
      comment->SetText(text);
      PushNode(comment.Get());
      PopNode();
   }

   void ProcessingInstruction(const std::string& target, const std::string& data) override {
      AddNode(target.size() + data.size());
      Ref<ProcessingInstructionNode> instruction;
      CreateProcessingInstructionNode(instruction);
      instruction->SetTarget(target);
      instruction->SetData(data);
      PushNode(instruction.Get());
      PopNode();
   }

private:
   void AddChars(uint64_t count) {
      if (!enforcing) {
         return;
      }
      charCount += count;
      // Reaching the limit exactly is allowed: with a maximum of 10, the tenth character passes
      // and the eleventh aborts.
      if (charCount > maxChars) {
         LogWarning("XML document too long: %1 (max: %2)", charCount, maxChars);
         throw ParsingAbortedException();
      }
   }

   // Called before the node is created, so one that is over the limit is never built.
   void AddNode(uint64_t chars) {
      if (!enforcing) {
         return;
      }
      AddChars(chars);
      ++nodeCount;
      if (nodeCount > maxNodes) {
         LogWarning("XML document has too many nodes: %1 (max: %2)", nodeCount, maxNodes);
         throw ParsingAbortedException();
      }
   }

   void PushNode(Node* node) {
      Node* parent = openNodes.empty() ? static_cast<Node*>(document) : openNodes.back();
      // The tree owns the node from here on, which keeps the plain pointer in openNodes valid
      // after the caller's Ref is gone.
      parent->AppendChild(node);
      if (enforcing) {
         // Counts the open nodes above this one, so the root element has depth 0. With a maximum
         // of 2, a grandchild of the root is accepted and a node below it aborts.
         const auto depth = static_cast<int64_t>(openNodes.size());
         if (depth > maxDepth) {
            LogWarning("XML document too deep: %1 (max: %2)", depth, maxDepth);
            throw ParsingAbortedException();
         }
      }
      openNodes.push_back(node);
   }

   // Needs a matching PushNode before it; the stack must not be empty.
   void PopNode() { openNodes.pop_back(); }

   // The open elements and CDATA section; the document owns them.
   std::deque<Node*> openNodes;
   // Owned by the parse's result.
   Document* document = nullptr;
   uint64_t maxChars = 0;
   int64_t maxNodes = 0;
   int64_t maxDepth = 0;
   int64_t nodeCount = 0;
   uint64_t charCount = 0;
   bool enforcing = false;
};

} // namespace

void CreateXMLDocHandler(const Service::Config& config, Ref<XMLHandler>& out) {
   out = new XMLDocHandlerImpl(config);
}

namespace {

// This layer cannot reach the application: it hands its configuration down instead.
struct AppConfigForLimits {
   std::mutex lock;
   Ref<Service::Config> config;
};

AppConfigForLimits& AppConfig() {
   // Allocated once and never deleted, so it can still be used while other static objects are
   // being destroyed.
   static AppConfigForLimits* held = new AppConfigForLimits();
   return *held;
}

} // namespace

// Affects only handlers created afterwards. A null config makes CreateXMLDocHandler fall back to a
// scratch one.
void SetAppConfigForLimits(Service::Config* config) {
   AppConfigForLimits& held = AppConfig();
   std::lock_guard<std::mutex> hold(held.lock);
   held.config = config;
}

void CreateXMLDocHandler(Ref<XMLHandler>& out) {
   Ref<Service::Config> config;
   {
      AppConfigForLimits& held = AppConfig();
      std::lock_guard<std::mutex> hold(held.lock);
      // Taking a Ref under the lock keeps the configuration alive if another thread replaces it
      // while the handler is being built.
      config = held.config;
   }
   if (!config) {
      Service::CreateScratchConfig(config);
   }
   CreateXMLDocHandler(*config, out);
}

Ref<Document> ParseUntrustedDocument(const std::string& text) {
   Ref<XMLHandler> handler;
   CreateXMLDocHandler(handler);
   // Declared after the handler, so it is destroyed first and its handler outlives it.
   Ref<XMLParser> parser;
   CreateXMLParser(handler.Get(), parser);
   Ref<Object> parsed;
   parser->ParseString(text, true, parsed);
   // The new Ref keeps the document alive once parsed is gone. It is null if the parse left no
   // Document there.
   return Ref<Document>(dynamic_cast<Document*>(parsed.Get()));
}

} // namespace Pelion::Xml
