// The document's root element among comments and processing instructions, and its declaration.
#include "pelion/main/Exception.h"
#include "pelion/main/StringWriter.h"
#include "pelion/xml/CommentNode.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/ProcessingInstructionNode.h"
#include "pelion/xml/test/XmlTestSupport.h"

#include <gtest/gtest.h>

namespace Pelion::Xml {
namespace {

using TestSupport::Compact;

struct Fixture {
   Fixture() {
      CreateDocument(doc);
      CreateCommentNode(comment);
      comment->SetText("c");
      CreateProcessingInstructionNode(pi);
      pi->SetTarget("pi");
      pi->SetData("d");
      CreateElementNode("", "old", root);
      doc->AppendChild(comment.Get());
      doc->AppendChild(root.Get());
      doc->AppendChild(pi.Get());
   }
   Ref<Document> doc;
   Ref<CommentNode> comment;
   Ref<ProcessingInstructionNode> pi;
   Ref<ElementNode> root;
};

TEST(DocumentImpl, HoldsOneRootAmongCommentsAndInstructions) {
   Fixture f;
   EXPECT_EQ(f.doc->GetRootElement(), f.root.Get());
   Ref<ElementNode> second;
   CreateElementNode("", "second", second);
   try {
      f.doc->AppendChild(second.Get());
      ADD_FAILURE() << "second root accepted";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : Document's Root Element Node already set");
   }
   Ref<CommentNode> more;
   CreateCommentNode(more);
   f.doc->InsertBefore(more.Get(), f.comment.Get());

   f.doc->RemoveChild(f.root.Get());
   EXPECT_EQ(f.doc->GetRootElement(), nullptr);
   f.doc->AppendChild(second.Get());
   EXPECT_EQ(f.doc->GetRootElement(), second.Get());

   // Moving the root under another element also leaves the document without one.
   f.root->AppendChild(second.Get());
   EXPECT_EQ(f.doc->GetRootElement(), nullptr);
}

TEST(DocumentImpl, SetRootElementTakesTheOldRootsPlace) {
   Fixture f;
   Ref<ElementNode> fresh;
   CreateElementNode("", "new", fresh);
   f.doc->SetRootElement(fresh.Get());
   EXPECT_EQ(f.doc->GetRootElement(), fresh.Get());
   EXPECT_EQ(Compact(*f.doc), "<!--c-->\n<new/><?pi d?>");
   EXPECT_EQ(f.root->GetParent(), nullptr);

   f.doc->SetRootElement(nullptr);
   EXPECT_EQ(f.doc->GetRootElement(), nullptr);
   EXPECT_EQ(f.doc->GetFirstChild(), f.comment.Get());
   EXPECT_EQ(f.doc->GetLastChild(), f.pi.Get());

   f.doc->SetRootElement(f.root.Get());
   EXPECT_EQ(f.doc->GetLastChild(), f.root.Get());
}

TEST(DocumentImpl, WritesTheDeclarationOnlyWithAVersion) {
   struct Case {
      const char* version;
      const char* encoding;
      const char* want;
   };
   const Case cases[] = {
       {"", "", "<r/>"},
       {"", "UTF-8", "<r/>"},
       {"1.0", "", "<?xml version=\"1.0\"?>\n<r/>"},
       {"1.0", "UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.want);
      Ref<Document> doc;
      CreateDocument(doc);
      Ref<ElementNode> root;
      CreateElementNode("", "r", root);
      doc->SetRootElement(root.Get());
      doc->SetVersion(c.version);
      doc->SetEncoding(c.encoding);
      EXPECT_EQ(Compact(*doc), c.want);
      EXPECT_EQ(TestSupport::Pretty(*doc), c.want);
   }
}

TEST(DocumentImpl, WithoutRootWritesNothingAndThrows) {
   Ref<Document> doc;
   CreateDocument(doc);
   doc->SetVersion("1.0");
   Ref<StringWriter> out = NewStringWriter();
   try {
      doc->Serialize(*out);
      ADD_FAILURE() << "wrote a document without root";
   } catch (const InvalidStateException& e) {
      EXPECT_STREQ(e.what(), "No root - no doc.");
   }
   EXPECT_EQ(out->GetString(), "");
}

} // namespace
} // namespace Pelion::Xml
