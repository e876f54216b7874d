// The document node: its root element, declaration and serialization.
#include "pelion/xml/Document.h"

#include "lib/log/panic.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/NodeImpl.h"

#include <strings.h>

namespace Pelion::Xml {

namespace {

// Ignores case but not spelling: "utf-8" matches, "utf8" without the hyphen does not.
bool IsUtf8Name(const std::string& name) {
   return strcasecmp(name.c_str(), "UTF-8") == 0;
}

// Keeps the root both as an ordinary child, which fixes its place in the output, and in
// rootElement for direct access. Only OnChildAdded and OnChildRemoved write rootElement, so
// SetRootElement changes the child list and leaves the field to them.
class DocumentImpl : public virtual Document, public NodeImpl {
public:
   NodeType GetNodeType() const override { return DOCUMENT_NODE; }

   ElementNode* GetRootElement() const override { return rootElement.Get(); }

   void SetRootElement(ElementNode* root) override {
      // Keeps the element alive through the removal below, which matters when the caller passes
      // the current root and the document holds the last references to it.
      Ref<ElementNode> held(root);
      Node* place = nullptr;
      if (rootElement) {
         // Read before the removal, while the old root still has its sibling. With a comment, the
         // root and an instruction as children, place is the instruction and the new root goes in
         // before it.
         place = rootElement->GetNextSibling();
         // The old root has to leave first, since CheckChild refuses an element while rootElement
         // is set.
         RemoveChild(rootElement.Get());
      }
      if (root == nullptr) {
         return;
      }
      // Null means there was no old root or it was the last child; appending is right for both.
      if (place != nullptr) {
         InsertBefore(root, place);
      } else {
         AppendChild(root);
      }
   }

   const std::string& GetVersion() const override { return version; }
   void SetVersion(const std::string& value) override { version = value; }
   const std::string& GetEncoding() const override { return encoding; }
   void SetEncoding(const std::string& value) override { encoding = value; }

   void WriteTo(Writer& out, int level) const override {
      if (!rootElement) {
         throw InvalidStateException("No root - no doc.");
      }
      // The encoding is part of the declaration, so without a version it is not written even when
      // set.
      if (!version.empty()) {
         Format(out, "<?xml version=\"%1\"", version);
         if (!encoding.empty()) {
            // The tree holds UTF-8 and is written as it is, whatever the source was in.
            Format(out, " encoding=\"%1\"", IsUtf8Name(encoding) ? encoding : std::string("UTF-8"));
         }
         out.Write("?>\n", 3);
      }
      for (NodeImpl* child = FirstChildImpl(); child != nullptr; child = child->NextSiblingImpl()) {
         child->WriteTo(out, level);
      }
   }

   void CheckChild(const Node* child) const override {
      switch (child->GetNodeType()) {
      case DOCUMENT_NODE:
         throw InvalidArgumentException("DocumentNode cannot have document node as child");
      case TEXT_NODE:
         throw InvalidArgumentException("DocumentNode cannot have text node children");
      case CDATA_NODE:
         throw InvalidArgumentException("DocumentNode cannot have CData node children");
      case ELEMENT_NODE:
         // Comments and instructions may repeat, but a second element is refused until the first
         // has been removed.
         if (rootElement) {
            throw InvalidArgumentException("Document's Root Element Node already set");
         }
         return;
      case COMMENT_NODE:
      case PI_NODE:
         return;
      }
      // Each case above returns or throws, so this is reached only by a node type the switch does
      // not list.
      Panic("NOT_REACHED %s:%d\n", "zindle/tovan/lib/pelion/main/xml", __LINE__);
   }

   void OnChildAdded(Node* child) override {
      if (child->GetNodeType() == ELEMENT_NODE) {
         // Node is a virtual base of ElementNode, and the language allows no static_cast down from
         // a virtual base.
         rootElement = dynamic_cast<ElementNode*>(child);
      }
   }

   void OnChildRemoved(Node* child) override {
      if (child->GetNodeType() == ELEMENT_NODE) {
         // CheckChild lets at most one element in, so a removed element is the root and the field
         // can be cleared without comparing.
         rootElement = nullptr;
      }
   }

private:
   Ref<ElementNode> rootElement;
   std::string version;
   std::string encoding;
};

} // namespace

void CreateDocument(Ref<Document>& out) {
   out = new DocumentImpl();
}

} // namespace Pelion::Xml
