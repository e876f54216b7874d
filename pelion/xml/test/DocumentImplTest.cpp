// The document's root element among comments and processing instructions, and its declaration.
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "pelion/xml/CommentNode.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/ProcessingInstructionNode.h"
#include "pelion/xml/test/XmlTestSupport.h"

#include <gtest/gtest.h>

namespace Pelion::Xml {
namespace {

using TestSupport::Compact;

// Checks how a document keeps its single root element and how it is written as text. The fixture
// links a comment, a root named old and a processing instruction in that order, and the first two
// tests swap, remove and restore the root while watching the siblings. The other tests build or
// parse their own documents and compare the written text, using Compact for most of it.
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
   // A second comment goes in while the root is set, so the limit of one concerns elements and not
   // other children.
   f.doc->InsertBefore(more.Get(), f.comment.Get());

   // Once the root is removed, the element refused above is accepted, so the check follows the
   // current children.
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
   // The new element stands between comment and instruction, where the old root was, rather than
   // at the end. Compact puts a line break after the comment but none after the instruction.
   EXPECT_EQ(Compact(*f.doc), "<!--c-->\n<new/><?pi d?>");
   // The old root is detached but kept alive by the fixture's reference, which lets it be set
   // again below.
   EXPECT_EQ(f.root->GetParent(), nullptr);

   // Null removes the root and leaves the comment and the instruction as first and last child.
   f.doc->SetRootElement(nullptr);
   EXPECT_EQ(f.doc->GetRootElement(), nullptr);
   EXPECT_EQ(f.doc->GetFirstChild(), f.comment.Get());
   EXPECT_EQ(f.doc->GetLastChild(), f.pi.Get());

   // With no root to replace, the element is appended, so the order is now comment, instruction,
   // root.
   f.doc->SetRootElement(f.root.Get());
   EXPECT_EQ(f.doc->GetLastChild(), f.root.Get());
}

TEST(DocumentImpl, WritesTheDeclarationOnlyWithAVersion) {
   struct Case {
      const char* version;
      const char* encoding;
      const char* want;
   };
   // The version decides whether there is a declaration, and an empty encoding only drops that
   // attribute. The spelling "utf-8" is kept as set, so the encoding name is compared without
   // regard to case.
   const Case cases[] = {
       {"", "", "<r/>"},
       {"", "UTF-8", "<r/>"},
       {"1.0", "", "<?xml version=\"1.0\"?>\n<r/>"},
       {"1.0", "UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>"},
       {"1.0", "utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r/>"},
       // The text is written as the UTF-8 the tree holds, so that is the encoding named.
       {"1.0", "ISO-8859-1", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>"},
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
      // A root without children leaves nothing to indent, so both writers must give the same text.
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
   // The version is set, so a declaration would be due. Empty output shows that the root is
   // checked before the first byte is written.
   EXPECT_EQ(out->GetString(), "");
}

// Parsed, written and parsed again, a document holds the same data: character references
// keep what a reader would normalise, and names that are not prefix:local stay whole.
TEST(DocumentImpl, WrittenTextReadsBackUnchanged) {
   struct Case {
      std::string xml;
      std::string written; // empty: the input itself
   };
   // A literal carriage return in text would be read back as a line feed, so it stays a reference,
   // while a line feed can be written plainly. In an attribute value, a literal tab, line feed or
   // carriage return would each be read back as a space, so all three stay references.
   const Case cases[] = {
       {"<a>x&#13;y&#13;&#10;z</a>", "<a>x&#13;y&#13;\nz</a>"},
       {"<a k=\"1&#9;2&#10;3&#13;4\"/>", ""},
       {"<:1/>", ""},
       {"<xmlns:/>", ""},
       {"<a:b:c><d:/></a:b:c>", ""},
       {"<p:a xmlns:p=\"u\"/>", ""},
       {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>caf\xc3\xa9</a>"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.xml);
      const std::string want = c.written.empty() ? c.xml : c.written;
      const std::string written = Compact(*TestSupport::ParseText(c.xml));
      EXPECT_EQ(written, want);
      // The written form must be stable: reading it and writing it again gives the same text, even
      // where it differs from the input.
      EXPECT_EQ(Compact(*TestSupport::ParseText(written)), want);
   }
}

// Writing keeps its own stack of open elements: a trusted document nested this deep would
// overflow the thread's stack by recursion.
TEST(DocumentImpl, WritesDeeplyNestedDocuments) {
   const int depth = 100000;
   std::string xml;
   for (int i = 0; i < depth; ++i) {
      xml += "<e>";
   }
   // The innermost element needs content, because an empty one is written as <e/> and would not
   // match the input.
   xml += "x";
   for (int i = 0; i < depth; ++i) {
      xml += "</e>";
   }
   Ref<Document> doc = TestSupport::ParseText(xml);
   // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 700001 characters
   // each.
   EXPECT_TRUE(Compact(*doc) == xml);
}

} // namespace
} // namespace Pelion::Xml
