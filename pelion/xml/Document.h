// An XML document: one root element among comments and processing instructions.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/xml/Node.h"

#include <string>

namespace Pelion::Xml {

// Accepts one element child (the root) and any number of comments and processing
// instructions; text, CDATA and documents are refused. Writing a document without a root
// throws InvalidStateException "No root - no doc.". An empty version writes no declaration.
class Document : public virtual Node {
public:
   virtual ElementNode* GetRootElement() const = 0;
   // The new root takes the old one's place among the other children; null removes the root.
   virtual void SetRootElement(ElementNode* root) = 0;
   virtual const std::string& GetVersion() const = 0;
   virtual void SetVersion(const std::string& version) = 0;
   virtual const std::string& GetEncoding() const = 0;
   virtual void SetEncoding(const std::string& encoding) = 0;
};

// No root, empty version and encoding.
void CreateDocument(Ref<Document>& out);

} // namespace Pelion::Xml
