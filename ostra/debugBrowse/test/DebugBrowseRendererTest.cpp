// The renderer's cells, arrays and type names, without HTTP.
#include "ostra/debugBrowse/DebugBrowseRenderer.h"
#include "ostra/ArrayType.h"
#include "ostra/EnumType.h"
#include "ostra/Primitive.h"
#include "ostra/debugBrowse/test/BrowseWorld.h"
#include "pelion/core/StringWriter.h"

#include <gtest/gtest.h>

namespace {

using namespace BrowseTest;
using Ostra::DebugBrowseRenderer;
using Ostra::DebugBrowseRow::kProperty;

// Checks the HTML the renderer writes for single cells, arrays, data objects and type names, by
// comparing strings rather than going through a server. Renderer() builds one for the wanted view
// and lets it look objects up in the fixture's world. Row() renders one property as a table row,
// and Cell() cuts the value out of that row, so most tests compare just the last column. Several
// inputs carry markup or quotes, to pin the escaping in links as well as in text.
class DebugBrowseRendererTest : public ::testing::Test {
protected:
   // `nalva` selects the view and `names` whether a reference shows its object's name after the
   // link. The finder lambda captures the fixture, so a renderer must not look up objects once its
   // test has ended.
   Ref<DebugBrowseRenderer> Renderer(bool nalva, bool names = true) {
      return Ref<DebugBrowseRenderer>(new DebugBrowseRenderer(
          nalva, names, Ostra::GetVersion(kVersion),
          [this](const std::string& moid, Ref<Ostra::ManagedObject>& out) {
             // An unknown id becomes false instead of an exception, so a reference to a missing
             // object still renders as a link, just without a name. Other exceptions pass through.
             try {
                world.server->FindObject(Ostra::MoRef::Create(ShelfType(), moid).Get(), out);
                return true;
             } catch (const Pelion::NotFoundException&) {
                return false;
             }
          },
          Pelion::Service::GetDefaultLogger(), nullptr, "/mobkel"));
   }
   // The row RenderValue writes for a property `name` of shelf-1.
   std::string Row(DebugBrowseRenderer& renderer, const std::string& name, Ostra::Type* type,
                   Ostra::Any* value, bool secret = false) {
      Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
      renderer.RenderValue(name, type, value, world.shelf->GetMoRef(), "", kProperty, out.Get(),
                           true, secret);
      return out->GetString();
   }
   // The name and type cells carry a class attribute, so the first bare `<td>` opens the value.
   // The end is searched from the back because a value may hold nested tables with their own
   // `</td></tr>`. A row ending in `<td>Unset</td></tr>` gives "Unset".
   static std::string Cell(const std::string& row) {
      const size_t start = row.find("<td>") + 4;
      return row.substr(start, row.rfind("</td></tr>") - start);
   }

   // GoogleTest builds a new fixture for each test, so changes to the world do not carry over.
   BrowseWorld world;
};

// The same type has a name per view: a managed object type is a reference in the standard view and
// a namespace-qualified name in the other. Arrays add "[]" to the element's name.
TEST_F(DebugBrowseRendererTest, TypeNamesByView) {
   Ref<DebugBrowseRenderer> standard = Renderer(false);
   Ref<DebugBrowseRenderer> nalva = Renderer(true);
   Ostra::Type* strings = Ostra::GetType<std::string>()->GetArrayType();
   EXPECT_EQ(standard->GetMappedName(ShelfType()), "ManagedObjectReference:Shelf");
   EXPECT_EQ(standard->GetMappedName(strings), "string[]");
   EXPECT_EQ(standard->GetMappedName(Ostra::GetType<Browsetest::Entry>()->GetArrayType()),
             "Entry[]");
   EXPECT_EQ(nalva->GetMappedName(ShelfType()), "browsetest.Shelf");
   EXPECT_EQ(nalva->GetMappedName(Ostra::GetType<Browsetest::Entry>()), "browsetest.Entry");
}

TEST_F(DebugBrowseRendererTest, PlainCells) {
   Ref<DebugBrowseRenderer> renderer = Renderer(false);
   Ostra::Type* text = Ostra::GetType<std::string>();
   Ostra::Type* number = Ostra::GetType<int>();
   // A null value shows as "Unset" but keeps its name and type columns. This check compares the
   // whole row, which also pins the markup Cell() relies on.
   EXPECT_EQ(Row(*renderer, "count", number, nullptr),
             "<tr><td class=\"c2\">count</td><td class=\"c1\">int</td><td>Unset</td></tr>");
   EXPECT_EQ(Cell(Row(*renderer, "n", number, Ostra::Primitive<int>::Create(-7).Get())), "-7");
   Ostra::Type* time = Ostra::GetType<Pelion::System::DateTime>();
   // Time zero is the Unix epoch, printed in UTC with a trailing Z.
   EXPECT_EQ(Cell(Row(*renderer, "t", time,
                      Ostra::Primitive<Pelion::System::DateTime>::Create(
                          Pelion::System::DateTime(0, false))
                          .Get())),
             "1970-01-01T00:00:00Z");
   Ref<Ostra::Any> mode;
   // The enum value is made from its text, and the cell must give the same text back.
   static_cast<Ostra::EnumType*>(Ostra::GetType<Browsetest::Mode>())->CreateValue("second", mode);
   EXPECT_EQ(Cell(Row(*renderer, "m", Ostra::GetType<Browsetest::Mode>(), mode.Get())), "second");
   // The pair \r\n becomes one line break, not two, while the markup characters around it are
   // escaped.
   EXPECT_EQ(
       Cell(Row(*renderer, "n", text, Ostra::Primitive<std::string>::Create("a\r\nb<&\"").Get())),
       "a<br />b&lt;&amp;&quot;");
   // With `secret` true the value "x" must not reach the row; a fixed text stands in its place.
   EXPECT_EQ(
       Cell(Row(*renderer, "n", text, Ostra::Primitive<std::string>::Create("x").Get(), true)),
       "(not shown)");
   // A name taken from data is escaped where it lands.
   EXPECT_EQ(Row(*renderer, "<b>k</b>", number, nullptr).find("<b>"), std::string::npos);
}

TEST_F(DebugBrowseRendererTest, ReferencesLinkToTheirObjects) {
   struct Case {
      const char* id;
      bool nalva;
      bool names;
      const char* cell;
   };
   // The id is escaped twice over in different ways: percent-encoded in the link, where even '-'
   // becomes %2d, and HTML-escaped in the text, where the apostrophe stays. "gone" has no name
   // because the finder returns false for it.
   const Case cases[] = {
       {"vm-12", false, true, "<a href=\"/mobkel/?moid=vm%2d12\">vm-12</a> (the other)"},
       {"vm-12", false, false, "<a href=\"/mobkel/?moid=vm%2d12\">vm-12</a>"},
       {"vm-12", true, true, "<a href=\"/mobkel/?moid=vm%2d12&amp;nalva=1\">vm-12</a> (the other)"},
       {"gone", false, true, "<a href=\"/mobkel/?moid=gone\">gone</a>"},
       {kHostileId, false, true,
        "<a href=\"/mobkel/?moid=a%27b%22%3ci%3ex\">a'b&quot;&lt;i&gt;x</a> (hostile)"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      Ref<DebugBrowseRenderer> renderer = Renderer(c.nalva, c.names);
      Ref<Ostra::MoRef> reference = Ostra::MoRef::Create(ShelfType(), c.id);
      const std::string row = Row(*renderer, "peer", ShelfType(), reference.Get());
      EXPECT_EQ(Cell(row), c.cell);
   }
}

TEST_F(DebugBrowseRendererTest, ArraysFoldAfterFiveElements) {
   Ref<DebugBrowseRenderer> renderer = Renderer(false);
   Ostra::Type* strings = Ostra::GetType<std::string>()->GetArrayType();
   // The counts lie on both sides of the limit: 5 must show no fold, 6 and 7 must.
   for (size_t count : {0u, 5u, 6u, 7u}) {
      SCOPED_TRACE(count);
      std::vector<std::string> items;
      for (size_t i = 0; i < count; ++i) {
         items.push_back("s" + std::to_string(i));
      }
      Ref<Ostra::Any> array(new Ostra::Array<std::string>(items));
      const std::string cell = Cell(Row(*renderer, "names", strings, array.Get()));
      // An empty array gives an empty cell, unlike a null value, which gives "Unset".
      if (count == 0) {
         EXPECT_EQ(cell, "");
         continue;
      }
      const size_t fold = cell.find("(more...)");
      EXPECT_EQ(fold != std::string::npos, count > 5) << cell;
      if (count > 5) {
         // Elements are named from s0, so s4 is the fifth and last before the fold and s5 the
         // first behind it. The last element must still be present: folding hides elements but
         // drops none.
         EXPECT_LT(cell.find("s4"), fold);
         EXPECT_GT(cell.find("s5"), fold);
         EXPECT_NE(cell.find("s" + std::to_string(count - 1)), std::string::npos);
      }
   }
}

// Elements are addressed by key, not by index. A string key is put in quotes inside the brackets,
// so the key "plain" gives entries["plain"].
TEST_F(DebugBrowseRendererTest, DataObjectArraysByKey) {
   Ref<DebugBrowseRenderer> renderer = Renderer(false);
   Ostra::Type* entries = Ostra::GetType<Browsetest::Entry>()->GetArrayType();
   const std::string cell = Cell(Row(*renderer, "entries", entries, world.shelf->entries.Get()));
   // Each element links to its keyed data path, the key escaped in the link and its text.
   EXPECT_NE(cell.find("doPath=entries%5b%22%22%3cb%3ek%3c%2fb%3e%27%22%5d\">"
                       "entries[&quot;&quot;&lt;b&gt;k&lt;/b&gt;'&quot;]</a>"),
             std::string::npos)
       << cell;
   EXPECT_NE(cell.find("entries[&quot;plain&quot;]</a></td><td class=\"clean\">Entry</td>"),
             std::string::npos)
       << cell;
   // No raw tag from the key may appear anywhere in the cell, not just in the link checked above.
   EXPECT_EQ(cell.find("<b>"), std::string::npos);

   // Int keys give name[key]; without links each element is a nested table.
   Ref<Ostra::DataArray<Browsetest::Slot>> slots(new Ostra::DataArray<Browsetest::Slot>());
   Ref<Browsetest::Slot> slot(new Browsetest::Slot());
   // An int key appears without quotes, so 4000 gives slots[4000].
   slot->SetKey(4000);
   slots->Append(slot.Get());
   Ostra::Type* slotArray = Ostra::GetType<Browsetest::Slot>()->GetArrayType();
   EXPECT_NE(Cell(Row(*renderer, "slots", slotArray, slots.Get())).find(">slots[4000]</a>"),
             std::string::npos);
   Ref<Pelion::StringWriter> nested = Pelion::NewStringWriter();
   // The last argument turns links off, and the key then shows up as a property row of the nested
   // table.
   renderer->RenderArray("slots", Ostra::GetType<Browsetest::Slot>(), slots.Get(), nullptr, "p",
                         nested.Get(), false);
   EXPECT_NE(nested->GetString().find("<td class=\"c2\">key</td><td class=\"c1\">int</td>"
                                      "<td>4000</td>"),
             std::string::npos)
       << nested->GetString();
}

TEST_F(DebugBrowseRendererTest, AnyArraysRenderEachElementAsItsOwnType) {
   Ref<DebugBrowseRenderer> renderer = Renderer(false);
   Ref<Ostra::DataArray<Ostra::Any>> values(new Ostra::DataArray<Ostra::Any>());
   // One element each of int, string and data object: the declared element type says nothing about
   // them, so each must be rendered by the type it has at run time.
   values->GetElements().push_back(Ostra::Primitive<int>::Create(3));
   values->GetElements().push_back(Ostra::Primitive<std::string>::Create("<x>"));
   values->GetElements().push_back(Ref<Ostra::Any>(MakeEntry("k1").Get()));
   Ostra::Type* anyArray = Ostra::GetType<Ostra::Any>()->GetArrayType();
   const std::string cell = Cell(Row(*renderer, "values", anyArray, values.Get()));
   EXPECT_NE(cell.find("<tr><td class=\"clean\">3</td></tr>"), std::string::npos) << cell;
   EXPECT_NE(cell.find("<tr><td class=\"clean\">&lt;x&gt;</td></tr>"), std::string::npos);
   // The data object becomes a nested table with name and type columns, while the plain values
   // above take a single cell.
   EXPECT_NE(cell.find("<td class=\"c2\">key</td><td class=\"c1\">string</td><td>k1</td>"),
             std::string::npos);
}

TEST_F(DebugBrowseRendererTest, DataObjectsLinkOnPagesAndNestInTables) {
   Ref<DebugBrowseRenderer> standard = Renderer(false);
   Ref<DebugBrowseRenderer> nalva = Renderer(true);
   Ostra::Type* type = Ostra::GetType<Browsetest::Credentials>();
   // On a page the object is only a link whose doPath names the property. The other view adds its
   // own parameter to the link, so following it stays in that view.
   EXPECT_EQ(Cell(Row(*standard, "credentials", type, world.shelf->credentials.Get())),
             "<a href=\"/mobkel/?moid=shelf%2d1&amp;doPath=credentials\">credentials</a>");
   EXPECT_EQ(Cell(Row(*nalva, "credentials", type, world.shelf->credentials.Get())),
             "<a href=\"/mobkel/?moid=shelf%2d1&amp;doPath=credentials&amp;nalva=1\">"
             "credentials</a>");
   // Nested tables are sorted by name, secrets hidden, unset fields "Unset".
   const std::string table = standard->RenderDataObjectTable(
       world.shelf->GetMoRef(), world.shelf->credentials.Get(), "credentials");
   EXPECT_EQ(table.find(kSecretMarker), std::string::npos);
   // Searching for the name between '>' and '<' matches a complete cell text, not a part of some
   // longer word. The four positions must rise in alphabetical order.
   const size_t note = table.find(">note<");
   const size_t password = table.find(">password<");
   const size_t token = table.find(">token<");
   const size_t user = table.find(">user<");
   EXPECT_TRUE(note < password && password < token && token < user) << table;
   EXPECT_NE(table.find("<td class=\"c2\">note</td><td class=\"c1\">string</td><td>Unset</td>"),
             std::string::npos);
}

} // namespace
