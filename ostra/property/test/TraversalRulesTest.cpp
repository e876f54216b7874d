// Traversal rules: spec faults, inherited property specs, selection cycles and skip flags.
#include "ostra/property/test/GraphTestWorld.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace PropertyTest;
using Ostra::PropertyProviderGraph::Rules;

Ostra::ManagedObjectType* HostType() {
   return ManagedType(Ostra::GetType<Proptest::Host>());
}
Ostra::ManagedObjectType* BigHostType() {
   return ManagedType(Ostra::GetType<Proptest::BigHost>());
}
Ostra::ManagedObjectType* FolderType() {
   return ManagedType(Ostra::GetType<Proptest::Folder>());
}
Ref<Ostra::MoRef> Reference(Ostra::ManagedObjectType* type, const std::string& id) {
   return Ostra::MoRef::Create(type, id);
}

// The fault type and its one detail: the invalid property, the type name or the path.
std::string FaultOf(const std::function<void()>& compile) {
   // An exception of another type passes through to the test framework, so an unrelated failure is
   // not mistaken for a refused spec. The static casts rest on the handlers, which have already
   // fixed the type of the fault.
   try {
      compile();
   } catch (const Ostra::Core::InvalidProperty::Exception& e) {
      return "InvalidProperty " +
             static_cast<Ostra::Core::InvalidProperty*>(e.GetFault())->GetName().GetText();
   } catch (const Ostra::Fault::InvalidType::Exception& e) {
      return "InvalidType " +
             static_cast<Ostra::Fault::InvalidType*>(e.GetFault())->GetArgument()->GetText();
   } catch (const Ostra::Fault::InvalidArgument::Exception& e) {
      return "InvalidArgument " + static_cast<Ostra::Fault::InvalidArgument*>(e.GetFault())
                                      ->GetInvalidProperty()
                                      ->GetText();
   }
   // Reached when `compile` returned normally, so a test that expects this text states that its
   // spec is accepted.
   return "(none)";
}

// The test creates neither an adapter nor a world, and the folder is a bare reference with no
// object behind it. The faults must therefore come from the specs and the registered types alone.
// The expected text holds the fault type and its detail, so a refusal for another reason fails
// too.
TEST(TraversalRules, RefusesBadSpecsBeforeReadingAnything) {
   auto folder = Reference(FolderType(), "folder-1");
   struct Case {
      std::function<void(SpecBuilder&)> build;
      std::string fault;
   } cases[] = {
       {[](SpecBuilder& b) { b.Properties("proptest.Nothing", {"name"}); },
        "InvalidType proptest.Nothing"},
       {[](SpecBuilder& b) { b.Properties("proptest.Config", {"name"}); },
        "InvalidType proptest.Config"},
       {[](SpecBuilder& b) { b.Properties("proptest.Host", {"config.nope"}); },
        "InvalidProperty config.nope"},
       {[](SpecBuilder& b) { b.Properties("proptest.Host", {""}); }, "InvalidProperty "},
       {[&](SpecBuilder& b) {
           // Host does have a name, and other tests report it, but it is text and leads to no
           // object. A traversal along it is refused with the same fault as an unknown property.
           b.Object(folder.Get(), false, Traverse("", "proptest.Host", "name"));
        },
        "InvalidProperty name"},
       {[&](SpecBuilder& b) { b.Object(folder.Get(), false, Select("")); },
        "InvalidArgument unlabelled SelectionSpec"},
       {[&](SpecBuilder& b) {
           // The two specs start from different types, which does not excuse the shared name:
           // within one object's specs a selection of "t" could mean either.
           b.Object(folder.Get(), false, Traverse("t", "proptest.Folder", "childEntity"),
                    Traverse("t", "proptest.Host", "vms"));
        },
        "InvalidArgument duplicate TraversalSpec name"},
       {[&](SpecBuilder& b) {
           b.Object(folder.Get(), false,
                    Traverse("t", "proptest.Folder", "childEntity", {Select("other")}));
        },
        "InvalidArgument undefined TraversalSpec name"},
   };
   // A new builder for each case keeps one bad spec out of the next. The build step runs outside
   // FaultOf because it should just gather specs; the refusal is expected from Compile.
   for (Case& c : cases) {
      SpecBuilder builder;
      c.build(builder);
      EXPECT_EQ(FaultOf([&] { builder.Compile(); }), c.fault);
   }
   // A traversal spec needs no name.
   SpecBuilder unnamed;
   unnamed.Object(folder.Get(), false, Traverse("", "proptest.Folder", "childEntity"));
   // The empty name that is refused in a selection is accepted in a traversal, as nothing has to
   // refer to it.
   EXPECT_EQ(FaultOf([&] { unnamed.Compile(); }), "(none)");
}

TEST(TraversalRules, DerivedTypesInheritWhatTheirBasesReport) {
   // The flag after the empty property list asks for all properties of BigHost, while the Host
   // spec names a single one.
   auto rules = SpecBuilder()
                    .Properties("proptest.Host", {"name"})
                    .Properties("proptest.BigHost", {}, true)
                    .Compile();
   auto* big = rules->NodeTypeOf(BigHostType());
   auto* host = rules->NodeTypeOf(HostType());
   // Specs pass from base to derived type and not back: asking for all of BigHost leaves Host with
   // its own name.
   EXPECT_EQ(host->GetInterestSet(), (Ostra::PropertyPathSet{"name"}));
   EXPECT_EQ(big->GetInterestSet().count("size"), 1u);
   // Host declares config, so this shows that asking for all properties takes in the inherited
   // ones.
   EXPECT_EQ(big->GetInterestSet().count("config"), 1u);
   // Extra is visible only from v2 on.
   auto v1Rules = SpecBuilder()
                      .Properties("proptest.BigHost", {}, true)
                      .Compile(Version("proptest.version.v1"));
   EXPECT_EQ(v1Rules->NodeTypeOf(BigHostType())->GetInterestSet().count("extra"), 0u);

   // A base's spec reaches a derived type met only later.
   auto baseOnly = SpecBuilder().Properties("proptest.Host", {"config.name"}).Compile();
   auto* later = baseOnly->NodeTypeOf(BigHostType());
   // No spec mentions BigHost here. It counts as named through the spec of its base, with exactly
   // the path given there.
   EXPECT_TRUE(later->IsNamed());
   EXPECT_EQ(later->GetInterestSet(), (Ostra::PropertyPathSet{"config.name"}));
   // Vm is neither named by a property spec nor the start of a traversal, so these rules have no
   // use for it.
   EXPECT_FALSE(baseOnly->NodeTypeOf(ManagedType(Ostra::GetType<Proptest::Vm>()))->IsRelevant());
}

TEST(TraversalRules, SelectionCyclesAreMarked) {
   auto folder = Reference(FolderType(), "folder-1");
   auto self = SpecBuilder()
                   .Object(folder.Get(), false,
                           Traverse("down", "proptest.Folder", "childEntity", {Select("down")}))
                   .Compile();
   const auto& edges = self->NodeTypeOf(FolderType())->GetEdgeTypes();
   // An assertion that stops the test, since the lines below index the first element.
   ASSERT_EQ(edges.size(), 1u);
   // "down" selects itself, so the children of a folder are followed by the same edge again. Such
   // an edge must not be taken for acyclic, or a folder that contains itself would be handled as
   // if it could not.
   EXPECT_TRUE(edges[0]->IsSelfSelecting());
   EXPECT_FALSE(edges[0]->IsAcyclic());
   EXPECT_TRUE(edges[0]->HasRoot(folder.Get()));

   auto deeper =
       SpecBuilder()
           .Object(
               folder.Get(), false,
               Traverse("toHost", "proptest.Folder", "childEntity",
                        {Traverse("toVm", "proptest.Host", "vms",
                                  {Traverse("back", "proptest.Vm", "host", {Select("toVm")})})}))
           .Compile();
   auto* hostEdges = &deeper->NodeTypeOf(HostType())->GetEdgeTypes();
   auto* vmEdges = &deeper->NodeTypeOf(ManagedType(Ostra::GetType<Proptest::Vm>()))->GetEdgeTypes();
   ASSERT_EQ(hostEdges->size(), 1u);
   ASSERT_EQ(vmEdges->size(), 1u);
   // The selections run toHost, toVm, back, and then toVm again. The two edges in that ring are
   // marked, although neither selects itself directly.
   EXPECT_TRUE((*hostEdges)[0]->IsOnCycle());
   EXPECT_TRUE((*vmEdges)[0]->IsOnCycle());
   // toHost leads into the ring, but no selection returns to it, so it stays acyclic.
   EXPECT_TRUE(deeper->NodeTypeOf(FolderType())->GetEdgeTypes()[0]->IsAcyclic());
}

TEST(TraversalRules, NamesAreLocalAndRootsFitTheStartObject) {
   auto folder = Reference(FolderType(), "folder-1");
   auto host = Reference(HostType(), "host-1");
   // Both objects define a spec named "t" without a clash, because names are looked up within one
   // object's specs. The extra selection of "t" at the top level repeats a spec already given
   // there and must not make a second edge.
   auto rules = SpecBuilder()
                    .Object(folder.Get(), false, Traverse("t", "proptest.Folder", "childEntity"),
                            Traverse("h", "proptest.Host", "vms"), Select("t"))
                    .Object(host.Get(), false, Traverse("t", "proptest.Host", "vms"))
                    .Compile();
   const auto& folderEdges = rules->NodeTypeOf(FolderType())->GetEdgeTypes();
   ASSERT_EQ(folderEdges.size(), 1u);
   EXPECT_TRUE(folderEdges[0]->HasRoot(folder.Get()));
   // The two vms traversals behave alike and merge; the folder is no root of it.
   const auto& hostEdges = rules->NodeTypeOf(HostType())->GetEdgeTypes();
   ASSERT_EQ(hostEdges.size(), 1u);
   EXPECT_TRUE(hostEdges[0]->HasRoot(host.Get()));
   EXPECT_FALSE(hostEdges[0]->HasRoot(folder.Get()));
}

TEST(TraversalRules, SkipFlagsAndIgnoringThem) {
   auto folder = Reference(FolderType(), "folder-1");
   SpecBuilder builder;
   builder.Properties("proptest.Host", {"name"})
       .Object(folder.Get(), true,
               Traverse("t", "proptest.Folder", "childEntity", {}, /*skip=*/true));
   // The host spec has a property to report, but hosts are reached just through a skipped edge
   // from a skipped start object, so nothing would be reported.
   EXPECT_TRUE(builder.Compile()->AllSkipped());
   // The same builder is compiled a second time, now with the flag that ignores skips. The null
   // version is the one Compile was also given by default.
   auto ignoring = builder.Compile(nullptr, true);
   EXPECT_FALSE(ignoring->AllSkipped());
   std::vector<std::pair<std::string, bool>> starts;
   ignoring->ForEachStartObject([&](Ostra::MoRef* object, bool reported) {
      starts.emplace_back(object->GetId(), reported);
   });
   // The start object was specified as skipped, yet it is handed out as reported, and once.
   EXPECT_EQ(starts, (std::vector<std::pair<std::string, bool>>{{"folder-1", true}}));
   EXPECT_FALSE(ignoring->NodeTypeOf(FolderType())->GetEdgeTypes()[0]->IsSkip());
}

} // namespace
