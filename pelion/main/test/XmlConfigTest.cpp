// The XML configuration over a string: the file format as read and written.
#include "pelion/main/XmlConfig.h"

#include "pelion/core/Exception.h"
#include "pelion/xml/XMLParseException.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Pelion::Service {
namespace {

using View = Config::View;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every key path with a value, depth first in key order, as "path" = value.
void Flatten(View& view, const std::string& path, Pairs& out) {
   // A path for which GetChildren answers false is treated as a leaf, and only then is its value
   // asked for, so a value on a node that also has children would not show up in the pairs. A leaf
   // without a value adds nothing, which is how "<ConfigRoot/>" flattens to an empty list.
   std::vector<std::string> children;
   if (!view.GetChildren(path, children)) {
      std::string value;
      if (view.GetString(path, value)) {
         out.emplace_back(path, value);
      }
      return;
   }
   for (const std::string& child : children) {
      // The root's path is empty, so its children are named without a leading slash; a child "b"
      // of "a" becomes "a/b".
      Flatten(view, path.empty() ? child : path + "/" + child, out);
   }
}

// The configuration is bound to the address of `text`: Load reads what the string holds at that
// moment, and Save writes the result back into it. LoadPairs and Saved wrap these two directions.
struct XmlConfigString : ::testing::Test {
   XmlConfigString() {
      CreateXmlConfigFromString(&text, config);
      // The view is taken once, before anything is loaded, and the tests keep using it after each
      // Load, so it has to show the reloaded tree.
      config->GetRootView(root);
   }

   Pairs LoadPairs(const std::string& document) {
      text = document;
      config->Load();
      Pairs out;
      Flatten(*root, "", out);
      return out;
   }

   std::string Saved() {
      // A failed save is recorded without ending the test, and the text is still returned, so the
      // caller's comparison shows what was written.
      EXPECT_TRUE(config->Save());
      return text;
   }

   // Declared before `config`, which was given its address, so that it is destroyed after the
   // configuration and view references.
   std::string text;
   Ref<Config> config;
   Ref<View> root;
};

// The keys are set out of order and come out sorted by element name at each level: "level" before
// "log", "logLevel" before "logName". The bracketed part of a key is written as the id attribute.
TEST_F(XmlConfigString, SavesSortedAndIndented) {
   root->SetString("log/outputToFiles", "true");
   root->SetString("level[0000]/logName", "Foo");
   root->SetString("level[0000]/logLevel", "info");
   EXPECT_EQ(Saved(), "<ConfigRoot>\n"
                      "  <level id=\"0000\">\n"
                      "    <logLevel>info</logLevel>\n"
                      "    <logName>Foo</logName>\n"
                      "  </level>\n"
                      "  <log>\n"
                      "    <outputToFiles>true</outputToFiles>\n"
                      "  </log>\n"
                      "</ConfigRoot>");

   // Removing the empty path clears what the first half set, so the second comparison sees the new
   // keys alone.
   root->Remove("");
   root->SetString("b", "");
   // The plain "a" is written before "a[2]" although it is set later, and the empty value of "b"
   // becomes a self-closing element.
   root->SetString("a[2]", "x");
   root->SetString("a", "y");
   EXPECT_EQ(Saved(), "<ConfigRoot>\n"
                      "  <a>y</a>\n"
                      "  <a id=\"2\">x</a>\n"
                      "  <b/>\n"
                      "</ConfigRoot>");
}

// Text is trimmed, then one pair of surrounding quotes is taken off, so a quoted hello loads as
// hello while a lone quote stays. Blank text, an empty element and an element holding just a
// comment all give an empty value, not a missing one.
TEST_F(XmlConfigString, ReadsTheFileFormat) {
   struct Case {
      const char* document;
      Pairs want;
   };
   // An id becomes the bracketed part of the key, even when empty ("b[]"); other attributes and a
   // namespace prefix are dropped. When a comment splits the text, the last piece is kept: x,
   // comment, y loads as "y". The wanted pairs stand in key order, not document order.
   const Case cases[] = {
       {"<ConfigRoot><a>  x  </a></ConfigRoot>", {{"a", "x"}}},
       {"<ConfigRoot><a>\"hello\"</a><b>\"\"</b><c>\"</c></ConfigRoot>",
        {{"a", "hello"}, {"b", ""}, {"c", "\""}}},
       {"<ConfigRoot><a> \r\n\t </a><b/><c><!-- gone --></c></ConfigRoot>",
        {{"a", ""}, {"b", ""}, {"c", ""}}},
       {"<?xml version=\"1.0\"?>\n<ConfigRoot>\n  <a>\n    <b>1</b>\n    <c>2</c>\n  "
        "</a>\n</ConfigRoot>",
        {{"a/b", "1"}, {"a/c", "2"}}},
       {"<ConfigRoot><b>1</b><b id=\"1\">2</b><b id=\"\">3</b></ConfigRoot>",
        {{"b", "1"}, {"b[]", "3"}, {"b[1]", "2"}}},
       {"<ConfigRoot><b id=\"0000\" other=\"x\">v</b><p:c xmlns:p=\"urn:p\">w</p:c></ConfigRoot>",
        {{"b[0000]", "v"}, {"c", "w"}}},
       {"<ConfigRoot><a>x<!-- c -->y</a><b>&lt;&amp;&gt;</b><c><![CDATA[lost]]></c></ConfigRoot>",
        {{"a", "y"}, {"b", "<&>"}, {"c", ""}}},
       {"<ConfigRoot/>", {}},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.document);
      EXPECT_EQ(LoadPairs(c.document), c.want);
   }
}

TEST_F(XmlConfigString, RefusesMixedContentAndRepeatedKeys) {
   struct Case {
      const char* document;
      const char* detail;
      Pairs kept;
   };
   // Two children clash when both name and id match: a second b with id 7 is refused, though the
   // message names just the element. The third case keeps "k" but nothing of "a", not even its
   // first "b", because "a" was incomplete when the load failed.
   const Case cases[] = {
       {"<ConfigRoot><a>x<b/></a></ConfigRoot>", "Node has both value and children", {}},
       {"<ConfigRoot><a><b/>x</a></ConfigRoot>", "Node has both value and children", {}},
       {"<ConfigRoot><k>1</k><a><b>2</b><b>3</b></a></ConfigRoot>",
        "Duplicate child: b",
        {{"k", "1"}}},
       {"<ConfigRoot><b id=\"7\"/><b id=\"7\"/></ConfigRoot>",
        "Duplicate child: b",
        {{"b[7]", ""}}},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.document);
      // This key is in none of the `kept` lists, so the comparison also proves that a refused load
      // discards the earlier content.
      root->SetString("stale", "gone after the load");
      text = c.document;
      try {
         config->Load();
         ADD_FAILURE() << "loaded";
      } catch (const FileFormatException& e) {
         EXPECT_EQ(e.GetDetail(), c.detail);
         EXPECT_EQ(std::string(e.what()), std::string("File Format Exception: ") + c.detail);
      }
      // The top-level elements before the failing one stay.
      Pairs left;
      Flatten(*root, "", left);
      EXPECT_EQ(left, c.kept);
   }
}

TEST_F(XmlConfigString, MalformedXmlLeavesTheTreeEmpty) {
   root->SetString("a", "1");
   // The second document completes an "a" element before the input breaks off, so the check on "a"
   // also shows that finished elements are not kept here, unlike after a refused document.
   for (const char* document : {"", "<ConfigRoot><a>1</a>", "<ConfigRoot></Other>"}) {
      SCOPED_TRACE(document);
      text = document;
      EXPECT_THROW(config->Load(), Xml::XMLParseException);
      EXPECT_FALSE(root->Exists("a"));
   }
   // The backend was closed: the next load works.
   EXPECT_EQ(LoadPairs("<ConfigRoot><a>2</a></ConfigRoot>"), (Pairs{{"a", "2"}}));
}

TEST_F(XmlConfigString, ValuesSurviveASaveAndALoad) {
   const std::vector<std::string> values = {
       " x",  "x ",  "  both  ",  "\tx", "x\n",    "\"q\"",       "\"",
       "\"x", "x\"", "a \"b\" c", "",    "<&>'\"", "multi\nline", "\xc3\xa9t\xc3\xa9",
   };
   for (size_t i = 0; i < values.size(); ++i) {
      // Indexes are padded to four digits, so 5 becomes "item[0005]". The subtraction is unsigned,
      // so the index must not exceed 9999.
      root->SetString("list/item[" + std::string(4 - std::to_string(i).size(), '0') +
                          std::to_string(i) + "]",
                      values[i]);
   }
   std::string next;
   root->GetNextChildId("list/item", next);
   // The 14 values take ids 0000 to 0013, so the next free one is 0014, in the same width.
   EXPECT_EQ(next, "0014");
   std::string saved = Saved();
   // Outer blanks would be trimmed on reading, so such a value is written in quotes. Item 5
   // already has quotes at both ends and gets a second pair, since the reader takes one pair off;
   // item 7 has a single leading quote, which the reader leaves alone, so it needs none.
   EXPECT_NE(saved.find("<item id=\"0000\">&quot; x&quot;</item>"), std::string::npos) << saved;
   EXPECT_NE(saved.find("<item id=\"0005\">&quot;&quot;q&quot;&quot;</item>"), std::string::npos);
   EXPECT_NE(saved.find("<item id=\"0007\">&quot;x</item>"), std::string::npos);

   Ref<Config> again;
   // The second configuration saves into its own string, so `saved` stays as the reference for the
   // last comparison.
   std::string copy = saved;
   CreateXmlConfigFromString(&copy, again);
   again->Load();
   Ref<View> view;
   again->GetRootView(view);
   for (size_t i = 0; i < values.size(); ++i) {
      std::string key = std::to_string(i);
      key = "list/item[" + std::string(4 - key.size(), '0') + key + "]";
      SCOPED_TRACE(key);
      // A start value that is not in the list keeps a missing key from passing for the empty item
      // 10.
      std::string got = "(missing)";
      EXPECT_TRUE(view->GetString(key, got));
      EXPECT_EQ(got, values[i]);
   }
   view->GetNextChildId("list/item", next);
   EXPECT_EQ(next, "0014");
   // A second save of what was read writes the same text.
   EXPECT_TRUE(again->Save());
   EXPECT_EQ(copy, saved);
}

// What an XML reader changes on the way back unless it is written as a character reference:
// a CR in text, a TAB, LF or CR in an id attribute.
TEST_F(XmlConfigString, CarriageReturnsAndTabsSurviveASaveAndALoad) {
   // Listed in key order, the order in which Flatten reports, so the same list serves for setting
   // and for comparing.
   const Pairs pairs = {{"cr", "a\rb"}, {"crlf", "a\r\nb"}, {"k[a\tb]", "1"}, {"k[c\nd\re]", "2"}};
   for (const auto& [key, value] : pairs) {
      root->SetString(key, value);
   }
   const std::string saved = Saved();
   EXPECT_EQ(LoadPairs(saved), pairs) << saved;
   EXPECT_EQ(Saved(), saved);
}

// Names that are not prefix:local (two names joined by one colon) are kept whole, so what was
// read can be written and reads back the same; a real prefix is dropped once.
TEST_F(XmlConfigString, NamesWithoutAPrefixFormSurviveASaveAndALoad) {
   // Of the names in the document, only "p:x" has a real prefix and loads as "x". In "p:9" the
   // part after the colon starts with a digit, which no XML name may do, so the name is kept
   // whole.
   const Pairs pairs = {{":1", "a"}, {"b:c:d", "c"}, {"p:9", "e"}, {"x", "d"}, {"xmlns:", "b"}};
   EXPECT_EQ(LoadPairs("<r><:1>a</:1><xmlns:>b</xmlns:><b:c:d>c</b:c:d><p:x>d</p:x>"
                       "<p:9>e</p:9></r>"),
             pairs);
   const std::string saved = Saved();
   EXPECT_EQ(LoadPairs(saved), pairs) << saved;
   EXPECT_EQ(Saved(), saved);
}

TEST_F(XmlConfigString, AnEmptyRootValueComesBackSet) {
   root->SetString("", "");
   const std::string saved = Saved();
   // The returned pairs are not needed; the call is made for the tree it leaves behind `root`.
   LoadPairs(saved);
   std::string value = "(unset)";
   EXPECT_TRUE(root->GetString("", value)) << saved;
   EXPECT_EQ(value, "");
   // Without a value the root stays unset.
   EXPECT_TRUE(LoadPairs("<ConfigRoot/>").empty());
   EXPECT_FALSE(root->GetString("", value));
}

TEST_F(XmlConfigString, RefusesNestingPastAThousandLevels) {
   // The root element does not count towards the depth: 1000 nested elements inside it load, and
   // one more is refused.
   for (int depth : {1000, 1001, 20000}) {
      SCOPED_TRACE(depth);
      std::string open, close;
      for (int i = 0; i < depth; ++i) {
         open += "<n>";
         close += "</n>";
      }
      text = "<r>" + open + "v" + close + "</r>";
      if (depth <= 1000) {
         EXPECT_NO_THROW(config->Load());
      } else {
         try {
            config->Load();
            ADD_FAILURE() << "loaded";
         } catch (const FileFormatException& e) {
            EXPECT_STREQ(e.what(), "File Format Exception: Nodes nested deeper than 1000 levels");
         }
      }
   }
}

TEST_F(XmlConfigString, ControlBytesAreWrittenAsPercentCodes) {
   // The escape ends before "z", which is not a hexadecimal digit, so the value is three
   // characters: "a", the byte 7 and "z".
   root->SetString("bell", std::string("a\x07z"));
   EXPECT_EQ(Saved(), "<ConfigRoot>\n  <bell>a%07z</bell>\n</ConfigRoot>");
   // The code is not turned back into the byte: the value loads as the literal text "a%07z".
   // LoadPairs assigns `text` to itself here, which leaves it unchanged.
   EXPECT_EQ(LoadPairs(text), (Pairs{{"bell", "a%07z"}}));
}

TEST_F(XmlConfigString, KeepsTheRootNameAndDropsWhatItDoesNotModel) {
   LoadPairs("<?xml version=\"1.0\"?>\n<!-- header -->\n<Settings version=\"2\">\n"
             "  <z>1</z>\n  <!-- note -->\n  <b id=\"0000\" extra=\"x\">2</b>\n  <a>3</a>\n"
             "</Settings>\n");
   // The root name comes from the loaded document; "ConfigRoot" is what gets written when nothing
   // was loaded before. The declaration, the comments and the attributes other than id are gone,
   // and the elements are sorted.
   EXPECT_EQ(Saved(), "<Settings>\n"
                      "  <a>3</a>\n"
                      "  <b id=\"0000\">2</b>\n"
                      "  <z>1</z>\n"
                      "</Settings>");
}

TEST_F(XmlConfigString, LoadReplacesTheMainTreeOnly) {
   Ref<View> defaults;
   config->GetBaseRootView(defaults);
   defaults->SetString("log/level", "info");
   root->SetString("unsaved", "lost");
   // The default "log/level" is missing from these pairs although the lookup through `root` below
   // finds it: listing children shows the main tree, while reading a value falls back to the
   // defaults.
   EXPECT_EQ(LoadPairs("<ConfigRoot><a>1</a></ConfigRoot>"), (Pairs{{"a", "1"}}));
   std::string level;
   EXPECT_TRUE(root->GetString("log/level", level));
   EXPECT_EQ(level, "info");
   // Defaults are not written out.
   EXPECT_EQ(Saved(), "<ConfigRoot>\n  <a>1</a>\n</ConfigRoot>");
}

TEST_F(XmlConfigString, AnswersItIsNeitherInMemoryNorReadOnly) {
   EXPECT_FALSE(config->IsInMemory());
   EXPECT_FALSE(config->IsReadOnly());
}

} // namespace
} // namespace Pelion::Service
