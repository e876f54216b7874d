// The configuration stored as an XML document through a backend.
#include "pelion/main/XmlConfig.h"

#include "pelion/core/ConfigBase.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/StringConfigBackend.h"
#include "pelion/main/FileConfigBackend.h"
#include "pelion/main/XmlConfigFormat.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/TextNode.h"
#include "pelion/xml/XMLParserPool.h"

#include <atomic>

namespace Pelion::Service {

namespace {

// One pool for every configuration of the process, made on first use and kept for good.
Xml::XMLParserPool* ConfigParserPool() {
   static std::atomic<Xml::XMLParserPool*> shared{nullptr};
   Xml::XMLParserPool* pool = shared.load(std::memory_order_acquire);
   if (pool != nullptr) {
      return pool;
   }
   Ref<Xml::XMLParserPool> fresh;
   Xml::CreateXMLParserPool(fresh);
   // Racing threads each make one; the loser's goes with its reference.
   if (shared.compare_exchange_strong(pool, fresh.Get(), std::memory_order_acq_rel)) {
      return fresh.Detach();
   }
   return pool;
}

class XmlConfigImpl : public ConfigBase {
public:
   XmlConfigImpl(const Ref<ConfigBackend>& backend, bool indentOutput)
       : ConfigBase(backend), indent(indentOutput) {}

   void Load() override;
   bool Save() override;
   bool IsInMemory() const override { return false; }
   bool IsReadOnly() const override { return false; }

private:
   // The file's own root name is kept, so that saving does not rename it.
   std::string rootElementName = "ConfigRoot";
   bool indent;
};

void XmlConfigImpl::Load() {
   ConfigBackend* backend = Backend();
   if (backend == nullptr) {
      throw NotSupportedException();
   }
   // Every load starts afresh; a failed one leaves what it had built so far.
   RootView().Remove(std::string());
   Ref<Reader> reader;
   backend->OpenRead(reader);
   ScopeExitGuard close([backend] { backend->Close(); });

   Ref<Xml::XMLParserPool::ParserLease> lease;
   ConfigParserPool()->GetParser(lease);
   Ref<Object> result;
   lease->parser->Parse(*reader, false, result);
   auto* document = dynamic_cast<Xml::Document*>(result.Get());
   Xml::ElementNode* root = document != nullptr ? document->GetRootElement() : nullptr;
   if (root == nullptr) {
      throw InternalErrorException("XML parser returned no root element");
   }
   rootElementName = root->GetName();
   Ref<Node> mainRoot = RootView().GetNode();
   for (Xml::Node* child = root->GetFirstChild(); child != nullptr;
        child = child->GetNextSibling()) {
      XmlConfigFormat::BuildConfigNode(*child, *mainRoot);
   }
}

bool XmlConfigImpl::Save() {
   ConfigBackend* backend = Backend();
   if (backend == nullptr) {
      throw NotSupportedException();
   }
   Ref<Writer> writer;
   backend->OpenWrite(writer);
   // Without a commit the stored document stays as it was.
   ScopeExitGuard close([backend] { backend->Close(); });

   Ref<Xml::Document> document;
   Xml::CreateDocument(document);
   Ref<Xml::ElementNode> root;
   Ref<Node> mainRoot = RootView().GetNode();
   XmlConfigFormat::ConvertConfigNode(*mainRoot, rootElementName, root);
   if (mainRoot->Value().IsSet() && mainRoot->Value()->empty()) {
      // Reading never gives the root element's own emptiness a value, but it strips one
      // pair of quotes from text: this reads back as the empty value, not as unset.
      Ref<Xml::TextNode> quotes;
      Xml::CreateTextNode(quotes);
      quotes->SetText("\"\"");
      root->AppendChildText(quotes.Get());
   }
   document->SetRootElement(root.Get());
   if (indent) {
      document->SerializePretty(*writer);
   } else {
      document->Serialize(*writer);
   }
   backend->Commit();
   return true;
}

} // namespace

void CreateXmlConfigFromFile(const std::string& fileName, int32_t bufferSize, uint32_t flags,
                             Ref<Config>& out) {
   Ref<ConfigBackend> backend = new FileConfigBackend(fileName, bufferSize, flags);
   out = new XmlConfigImpl(backend, (flags & kXmlConfigCompact) == 0);
}

void CreateXmlConfigFromString(std::string* text, Ref<Config>& out) {
   Ref<ConfigBackend> backend = new StringConfigBackend(text);
   out = new XmlConfigImpl(backend, true);
}

} // namespace Pelion::Service
