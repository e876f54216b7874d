// Linking, moving, removing and releasing nodes, and which children each kind accepts.
#include "pelion/core/Exception.h"
#include "pelion/xml/CDataNode.h"
#include "pelion/xml/CommentNode.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/ProcessingInstructionNode.h"
#include "pelion/xml/TextNode.h"

#include <gtest/gtest.h>

#include <string>

namespace Pelion::Xml {
namespace {

// Checks how nodes are linked, moved, refused and released. Elements with one-letter names are put
// under a parent, and Children turns the sibling chain into a string such as "abcd" while checking
// each link on the way. The child rules are run from a table of node kinds, with MakeNode
// supplying a fresh node of each kind. The release tests let a parent go out of scope while a
// reference to one of its descendants is still held.
Ref<ElementNode> Element(const std::string& name) {
   Ref<ElementNode> element;
   CreateElementNode("", name, element);
   return element;
}

// The children's names, after checking that every link agrees with the chain.
std::string Children(const Node* parent) {
   std::string names;
   const Node* previous = nullptr;
   for (Node* child = parent->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
      EXPECT_EQ(child->GetParent(), parent);
      // The variable trails one step behind, so the first child must have no previous sibling and
      // each later one must point back to the node just visited.
      EXPECT_EQ(child->GetPreviousSibling(), previous);
      // The cast gives null for other node kinds, so the parent may hold only elements here.
      names += dynamic_cast<ElementNode*>(child)->GetName();
      previous = child;
   }
   // For a parent without children the loop leaves previous null, so the last child must be null
   // too.
   EXPECT_EQ(parent->GetLastChild(), previous);
   return names;
}

TEST(NodeImplLinking, AppendInsertAndRemoveKeepLinksConsistent) {
   Ref<ElementNode> p = Element("p");
   Ref<ElementNode> a = Element("a"), b = Element("b"), c = Element("c"), d = Element("d");
   // Starting from b alone, a goes in before the first child, d after the last, and c between b
   // and d, which covers both ends and the middle.
   p->AppendChild(b.Get());
   p->InsertBefore(a.Get(), b.Get());
   p->InsertAfter(d.Get(), b.Get());
   p->InsertAfter(c.Get(), b.Get());
   EXPECT_EQ(Children(p.Get()), "abcd");

   // This removes the first child, then the last one twice, since c becomes last once d is gone.
   p->RemoveChild(a.Get());
   p->RemoveChild(d.Get());
   p->RemoveChild(c.Get());
   EXPECT_EQ(Children(p.Get()), "b");
   EXPECT_EQ(a->GetParent(), nullptr);
   EXPECT_EQ(a->GetNextSibling(), nullptr);
   // Removing the only child has to clear the parent's first and last links together.
   p->RemoveChild(b.Get());
   EXPECT_EQ(Children(p.Get()), "");
   EXPECT_EQ(p->GetFirstChild(), nullptr);
}

TEST(NodeImplLinking, LinkingAChildOfAnotherParentMovesIt) {
   Ref<ElementNode> p = Element("p"), q = Element("q");
   Ref<ElementNode> a = Element("a"), b = Element("b"), c = Element("c");
   p->AppendChild(a.Get());
   p->AppendChild(b.Get());
   p->AppendChild(c.Get());

   // Appending to q takes b out of the middle of p, so a and c must be joined to each other.
   q->AppendChild(b.Get());
   EXPECT_EQ(Children(p.Get()), "ac");
   EXPECT_EQ(Children(q.Get()), "b");

   // Within one parent: to the end, and in front of a sibling.
   p->AppendChild(a.Get());
   EXPECT_EQ(Children(p.Get()), "ca");
   p->InsertBefore(a.Get(), c.Get());
   EXPECT_EQ(Children(p.Get()), "ac");
   p->InsertAfter(a.Get(), c.Get());
   EXPECT_EQ(Children(p.Get()), "ca");
   // A node placed after itself stays where it is. Unlinking it before its place is known would
   // lose the reference position.
   p->InsertAfter(c.Get(), c.Get());
   EXPECT_EQ(Children(p.Get()), "ca");
}

TEST(NodeImplLinking, RefusesForeignReferencesAndCyclesWithoutChange) {
   Ref<ElementNode> p = Element("p"), child = Element("c"), grandchild = Element("g");
   Ref<ElementNode> stranger = Element("s");
   p->AppendChild(child.Get());
   child->AppendChild(grandchild.Get());

   // The reference must be a direct child of p; grandchild lies under p but belongs to child.
   EXPECT_THROW(p->InsertAfter(stranger.Get(), grandchild.Get()), InvalidArgumentException);
   // Here the node is its own reference as well, but unlike c in the move test it is not a child
   // of this parent.
   EXPECT_THROW(p->InsertBefore(stranger.Get(), stranger.Get()), InvalidArgumentException);
   EXPECT_THROW(p->RemoveChild(grandchild.Get()), InvalidArgumentException);
   EXPECT_THROW(p->AppendChild(nullptr), InvalidArgumentException);
   // A node may not own itself through its own subtree.
   EXPECT_THROW(grandchild->AppendChild(p.Get()), InvalidArgumentException);
   EXPECT_THROW(p->AppendChild(p.Get()), InvalidArgumentException);

   // Each refusal has to come before the first link is changed, so both chains read as they did at
   // the start.
   EXPECT_EQ(Children(p.Get()), "c");
   EXPECT_EQ(Children(child.Get()), "g");
   EXPECT_EQ(stranger->GetParent(), nullptr);
}

// The braces give each Ref its own scope, because a switch may not jump past an initialised local
// to a later label.
Ref<Node> MakeNode(NodeType type) {
   switch (type) {
   case DOCUMENT_NODE: {
      Ref<Document> node;
      CreateDocument(node);
      return node;
   }
   case TEXT_NODE: {
      Ref<TextNode> node;
      CreateTextNode(node);
      return node;
   }
   case CDATA_NODE: {
      Ref<CDataNode> node;
      CreateCDataNode(node);
      return node;
   }
   case COMMENT_NODE: {
      Ref<CommentNode> node;
      CreateCommentNode(node);
      return node;
   }
   case ELEMENT_NODE:
      return Element("e");
   case PI_NODE: {
      Ref<ProcessingInstructionNode> node;
      CreateProcessingInstructionNode(node);
      return node;
   }
   }
   return nullptr;
}

TEST(NodeImplChildRules, EachKindAcceptsOrRefusesWithItsMessage) {
   const char* const element = "Invalid argument : Elements cannot have document or PI children.";
   const char* const text = "Invalid argument : Cannot add child to text node.";
   const char* const comment = "Invalid argument : Cannot add child to Comment node.";
   const char* const pi = "Invalid argument : Cannot add child to PI node.";
   const char* const cdata = "Invalid argument : Cannot add non-text child to CData node.";
   struct Case {
      NodeType parent;
      NodeType child;
      // Null when the parent accepts the child, otherwise the full text of the exception.
      const char* refusal;
   };
   const Case cases[] = {
       {ELEMENT_NODE, ELEMENT_NODE, nullptr},
       {ELEMENT_NODE, TEXT_NODE, nullptr},
       {ELEMENT_NODE, CDATA_NODE, nullptr},
       {ELEMENT_NODE, COMMENT_NODE, nullptr},
       {ELEMENT_NODE, PI_NODE, element},
       {ELEMENT_NODE, DOCUMENT_NODE, element},
       {TEXT_NODE, TEXT_NODE, text},
       {COMMENT_NODE, TEXT_NODE, comment},
       {PI_NODE, TEXT_NODE, pi},
       {CDATA_NODE, TEXT_NODE, nullptr},
       {CDATA_NODE, ELEMENT_NODE, cdata},
       {CDATA_NODE, COMMENT_NODE, cdata},
       {DOCUMENT_NODE, DOCUMENT_NODE,
        "Invalid argument : DocumentNode cannot have document node as child"},
       {DOCUMENT_NODE, TEXT_NODE, "Invalid argument : DocumentNode cannot have text node children"},
       {DOCUMENT_NODE, CDATA_NODE,
        "Invalid argument : DocumentNode cannot have CData node children"},
       {DOCUMENT_NODE, COMMENT_NODE, nullptr},
       {DOCUMENT_NODE, PI_NODE, nullptr},
       {DOCUMENT_NODE, ELEMENT_NODE, nullptr},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "parent " << c.parent << ", child " << c.child);
      // A new pair for each case keeps earlier links, such as a document's root, from affecting
      // the next result.
      Ref<Node> parent = MakeNode(c.parent);
      Ref<Node> child = MakeNode(c.child);
      if (c.refusal == nullptr) {
         parent->AppendChild(child.Get());
         EXPECT_EQ(child->GetParent(), parent.Get());
         continue;
      }
      try {
         parent->AppendChild(child.Get());
         ADD_FAILURE() << "accepted";
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), c.refusal);
      }
      // A refused child must leave no half-made link on either side.
      EXPECT_EQ(parent->GetFirstChild(), nullptr);
      EXPECT_EQ(child->GetParent(), nullptr);
   }
}

// Releasing by recursion would overflow the stack; a node held elsewhere comes away
// detached with what lies below it.
TEST(NodeImplRelease, LongChainsAndDeepTreesGoWithoutRecursion) {
   constexpr int kCount = 300000;
   Ref<ElementNode> last;
   {
      Ref<ElementNode> wide = Element("wide");
      for (int i = 0; i < kCount; ++i) {
         // Assigning to last drops the test's reference to the child before it, which is then kept
         // alive by wide alone. After the block only the final child is still held from outside.
         last = Element("c");
         wide->AppendChild(last.Get());
      }
   }
   EXPECT_EQ(last->GetParent(), nullptr);
   EXPECT_EQ(last->GetPreviousSibling(), nullptr);

   Ref<ElementNode> middle;
   {
      Ref<ElementNode> deep = Element("deep");
      Node* tip = deep.Get();
      for (int i = 0; i < kCount; ++i) {
         Ref<ElementNode> next = Element("c");
         // The link must be made before next goes out of scope. From then on the parent keeps the
         // node alive, so the plain pointer in tip stays valid.
         tip->AppendChild(next.Get());
         tip = next.Get();
         if (i == kCount / 2) {
            middle = next;
         }
      }
   }
   EXPECT_EQ(middle->GetParent(), nullptr);
   int below = 0;
   for (Node* node = middle->GetFirstChild(); node != nullptr; node = node->GetFirstChild()) {
      ++below;
   }
   // The elements are numbered 0 to 299999 and middle is number 150000, so 300000 - 150000 - 1 =
   // 149999 lie below it.
   EXPECT_EQ(below, kCount - kCount / 2 - 1);
}

TEST(NodeImplRelease, ChildHeldElsewhereSurvivesDetachedWithItsSubtree) {
   Ref<ElementNode> kept;
   {
      Ref<ElementNode> p = Element("p");
      Ref<ElementNode> a = Element("a"), b = Element("b"), c = Element("c");
      p->AppendChild(a.Get());
      p->AppendChild(b.Get());
      p->AppendChild(c.Get());
      // The temporary reference ends with the statement, so x and y live only through b.
      b->AppendChild(Element("x").Get());
      b->AppendChild(Element("y").Get());
      kept = b;
   }
   // As b stood between a and c, all three of its outward links have to be cleared when p goes.
   EXPECT_EQ(kept->GetParent(), nullptr);
   EXPECT_EQ(kept->GetPreviousSibling(), nullptr);
   EXPECT_EQ(kept->GetNextSibling(), nullptr);
   EXPECT_EQ(Children(kept.Get()), "xy");
}

} // namespace
} // namespace Pelion::Xml
