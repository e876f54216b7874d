// The contents retriever over the object graph: records per reported object, paging,
// traversal-only properties, skip flags, missing objects, and agreement with direct reads.
#include "ostra/property/ContentsRetriever.h"
#include "ostra/property/test/GraphTestWorld.h"

#include <gtest/gtest.h>

namespace {

using namespace PropertyTest;
using Ostra::PropertyProviderGraph::ContentsRetriever;
using ObjectContent = PC::PropertyCollector::ObjectContent;

// id → sorted "path=value" texts and "!path" for missing ones.
using Records = std::map<std::string, std::vector<std::string>>;

// Adds a page to what earlier pages gave. An object reported twice would show its lines twice, so
// comparing whole maps also catches duplicates.
void AddRecords(Ostra::DataArray<ObjectContent>* page, Records& records) {
   for (const auto& element : page->GetElements()) {
      auto* content = static_cast<ObjectContent*>(element.Get());
      // Creates the entry even when the record has no properties, so an empty record still shows
      // up as an id with an empty list.
      std::vector<std::string>& lines = records[content->GetObj()->GetId()];
      for (const auto& p : content->GetPropSet()->GetElements()) {
         auto* property = static_cast<Ostra::DynamicProperty*>(p.Get());
         lines.push_back(property->GetName().GetText() + "=" + ValueText(property->GetVal()));
      }
      for (const auto& m : content->GetMissingSet()->GetElements()) {
         lines.push_back(
             "!" +
             static_cast<PC::PropertyCollector::MissingProperty*>(m.Get())->GetPath().GetText());
      }
      // Makes the comparison independent of the order in which properties are reported. The "!" of
      // a missing path sorts before letters, so "!name" comes ahead of "host=host-1".
      std::sort(lines.begin(), lines.end());
   }
}

class ContentsRetrieverTest : public ::testing::Test {
protected:
   // Every page of one retrieval, and how many pages it took.
   Records RetrieveAll(Ostra::PropertyProviderGraph::Rules* rules, int32_t maxObjects,
                       std::vector<size_t>* pages = nullptr) {
      Ref<ContentsRetriever> retriever(new ContentsRetriever(adapter.Get(), rules, maxObjects));
      Records records;
      // The bound ends the loop with whatever was collected if the retriever never says it is
      // done, so the test fails on its records instead of hanging.
      for (int guard = 0; guard < 100; ++guard) {
         Ref<Ostra::DataArray<ObjectContent>> page;
         bool done = retriever->Retrieve(page);
         if (pages != nullptr) {
            pages->push_back(page->GetLength());
         }
         AddRecords(page.Get(), records);
         if (done) {
            break;
         }
      }
      return records;
   }
   // From the root folder through child entities to hosts and on to their VMs.
   SpecBuilder& FolderToVms(SpecBuilder& builder, bool skipRoot = false) {
      // The traversal named "folders" selects itself by name, which is what takes it into nested
      // folders such as folder-2; "toVms" goes on from each host found on the way.
      return builder.Object(
          world.root->GetMoRef(), skipRoot,
          Traverse("folders", "proptest.Folder", "childEntity",
                   {Select("folders"), Traverse("toVms", "proptest.Host", "vms")}));
   }

   // The order of these members matters: the adapter must exist before it is installed and before
   // the world registers its objects with it.
   Ref<TestAdapterServer> adapter{new TestAdapterServer()};
   ScopedAdapterServer installed{adapter.Get()};
   CallerScope caller;
   World world{adapter.Get()};
};

TEST_F(ContentsRetrieverTest, ReportsEveryObjectReachedOnceInPages) {
   SpecBuilder builder;
   builder.Properties("proptest.Vm", {"name", "host"});
   auto rules = FolderToVms(builder, true).Compile();
   std::vector<size_t> pages;
   Records records = RetrieveAll(rules.Get(), 2, &pages);
   // Folders and hosts are passed through but have no property spec here, so only the three VMs
   // give records: two fill the first page and one is left for the second.
   EXPECT_EQ(pages, (std::vector<size_t>{2, 1}));
   EXPECT_EQ(records, (Records{{"vm-1", {"host=host-1", "name=vm-1"}},
                               {"vm-2", {"host=host-1", "name=vm-2"}},
                               {"vm-3", {"host=host-2", "name=vm-3"}}}));
   // RetrieveAll appends its page sizes, so the list is emptied between runs. Maximums of 0 and -1
   // both mean one unlimited page.
   pages.clear();
   RetrieveAll(rules.Get(), 0, &pages);
   EXPECT_EQ(pages, (std::vector<size_t>{3}));
   pages.clear();
   RetrieveAll(rules.Get(), -1, &pages);
   EXPECT_EQ(pages, (std::vector<size_t>{3}));

   // Exactly a page's worth completes in one call, and a finished retriever answers empty.
   Ref<ContentsRetriever> retriever(new ContentsRetriever(adapter.Get(), rules.Get(), 3));
   Ref<Ostra::DataArray<ObjectContent>> page;
   EXPECT_TRUE(retriever->Retrieve(page));
   EXPECT_EQ(page->GetLength(), 3u);
   EXPECT_TRUE(retriever->Retrieve(page));
   EXPECT_EQ(page->GetLength(), 0u);
}

TEST_F(ContentsRetrieverTest, LeavesOutWhatIsOnlyFollowed) {
   SpecBuilder builder;
   builder.Properties("proptest.Host", {"name", "vms"}).Properties("proptest.Folder", {});
   // The traversal reaches the VMs too, but no property spec names their type, so they are absent
   // from the result.
   Records records = RetrieveAll(FolderToVms(builder).Compile().Get(), 0);
   // The folders report no paths: a record with nothing in it; childEntity is only followed.
   EXPECT_EQ(records, (Records{{"folder-1", {}},
                               {"folder-2", {}},
                               {"host-1", {"name=host-1", "vms=[vm-1,vm-2]"}},
                               {"host-2", {"name=host-2", "vms=[vm-3]"}}}));
}

TEST_F(ContentsRetrieverTest, SkippedAndMissingObjectsGiveNoRecord) {
   // A host reference whose object is never registered, so there is nothing behind it to read.
   auto ghost = Ostra::MoRef::Create(ManagedType(Ostra::GetType<Proptest::Host>()), "ghost");
   SpecBuilder builder;
   builder.Properties("proptest.Host", {"name"})
       .Object(ghost.Get(), false, Traverse("", "proptest.Host", "vms"))
       .Object(world.root->GetMoRef(), false,
               Traverse("", "proptest.Folder", "childEntity", {}, /*skip=*/true));
   // Empty for three reasons: the ghost has no object, the root's type has no property spec, and
   // the traversal skips the children it reaches.
   EXPECT_EQ(RetrieveAll(builder.Compile().Get(), 0), (Records{}));

   // Reached along two traversals (the folder's children and the start host itself): one
   // record.
   SpecBuilder twice;
   // A second record for host-1 would give it two "name=host-1" lines and fail the comparison.
   twice.Properties("proptest.Host", {"name"})
       .Object(world.hosts["host-1"]->GetMoRef(), false)
       .Object(world.root->GetMoRef(), true, Traverse("", "proptest.Folder", "childEntity"));
   EXPECT_EQ(RetrieveAll(twice.Compile().Get(), 0),
             (Records{{"host-1", {"name=host-1"}}, {"host-2", {"name=host-2"}}}));
}

TEST_F(ContentsRetrieverTest, WithoutACallerTheRetrievalFailsInsteadOfComingBackEmpty) {
   SpecBuilder builder;
   builder.Properties("proptest.Host", {"name"}).Object(world.hosts["host-1"]->GetMoRef(), false);
   auto rules = builder.Compile();
   // Replaces the fixture's caller with none for the rest of the test. The retriever is built
   // outside the expectation, so it is Retrieve itself that has to throw.
   Ostra::ActivationScope none(nullptr, Ostra::GetCurrentActivation());
   Ref<ContentsRetriever> retriever(new ContentsRetriever(adapter.Get(), rules.Get(), 0));
   Ref<Ostra::DataArray<ObjectContent>> page;
   EXPECT_THROW(retriever->Retrieve(page), Pelion::WrongThreadException);
}

TEST_F(ContentsRetrieverTest, AgreesWithReadingEachObjectDirectly) {
   world.vms["vm-2"]->SetName("renamed");
   // Applies to both ways of reading below, so each must list the name as missing instead of
   // giving its value.
   adapter->Refuse("name");
   SpecBuilder builder;
   builder.Properties("proptest.Vm", {"name", "host"}).Properties("proptest.Host", {"vms"});
   // One object a page, so the comparison also covers records spread over many pages.
   Records records = RetrieveAll(FolderToVms(builder, true).Compile().Get(), 1);
   Records direct;
   for (auto& [id, vm] : world.vms) {
      Ref<ObjectContent> content;
      vm->_RetrieveContents({"host", "name"}, nullptr, false, nullptr, false, content);
      // Wrapped in an array of one so that AddRecords turns direct reads into the same texts as
      // retrieved pages.
      Ref<Ostra::DataArray<ObjectContent>> one(new Ostra::DataArray<ObjectContent>());
      one->Append(content.Get());
      AddRecords(one.Get(), direct);
   }
   for (auto& [id, host] : world.hosts) {
      Ref<ObjectContent> content;
      host->_RetrieveContents({"vms"}, nullptr, false, nullptr, false, content);
      Ref<Ostra::DataArray<ObjectContent>> one(new Ostra::DataArray<ObjectContent>());
      one->Append(content.Get());
      AddRecords(one.Get(), direct);
   }
   EXPECT_EQ(records, direct);
   // Pins the text itself, since two equal maps could share the same mistake. The new name
   // "renamed" must not appear, because reading it is refused.
   EXPECT_EQ(records["vm-2"], (std::vector<std::string>{"!name", "host=host-1"}));
}

} // namespace
