// Tests of the module objects, their records and their registry keys.
#include "qor/lodar/algo/drmModule.h"

#include "qor/lodar/algo/test/DumpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::DumpText;
using LodarTest::TextFile;
using Pelion::Ref;

// Gives the text that options write on their own, so a test can expect it as one part of a
// module's dump.
std::string OptionsText(const DrmOptions& options) {
   return DumpText([&](FILE* f) { options.Dump(f); });
}

TEST(DrmRebalanceModule, FreshRecord) {
   Ref<DrmRebalanceModule> module(new DrmRebalanceModule(nullptr));
   EXPECT_EQ(module->_resources, (std::vector<int32_t>{0, 1}));
   EXPECT_TRUE(module->_lock);
   EXPECT_EQ(module->GetRequiredCapacity(), std::make_pair(1, 1));
   // The dump is nested: the module's own line, then its options, then the line of the DrmModule
   // base. A module without a cluster config dumps the same options as a DrmOptions built by hand.
   EXPECT_EQ(DumpText([&](FILE* f) { module->Dump(f); }),
             "DrmRebalanceModule\t1\t1\t0\n" + OptionsText(DrmOptions("")) + "DrmModule\t1\n");
}

TEST(DrmRebalanceModule, NetworkAwarenessFollowsTheOptionAndTheDump) {
   Ref<DrmRebalanceModule> module(new DrmRebalanceModule(nullptr));
   Ref<DrmOptions> options(new DrmOptions("/dumps"));
   ASSERT_EQ(options->SetOption("NetworkAwareLodar", "0"), 0);
   module->SetClusterConfig(new ClusterConfigInternal(options));
   // A fresh module dumps this flag as 1, so the false seen here comes from the option set before
   // SetClusterConfig.
   EXPECT_FALSE(module->_networkAware);
   const std::string text = DumpText([&](FILE* f) { module->Dump(f); });
   EXPECT_EQ(text.substr(text.size() - 12), "DrmModule\t0\n");

   // A dumped flag of 1 wins over loaded options that say 0.
   std::string flipped = text;
   // The text ends in the flag and a newline, so size - 2 is the flag itself.
   flipped.replace(flipped.size() - 2, 1, "1");
   // The first line is 25 characters with its newline. Loading 7, 8 and 5 in place of 1, 1 and 0
   // shows the field order, and that a nonzero last figure reads as true.
   flipped.replace(0, 25, "DrmRebalanceModule\t7\t8\t5\n");
   Ref<DrmRebalanceModule> back(new DrmRebalanceModule(nullptr));
   TextFile file(flipped);
   back->Load(file);
   EXPECT_TRUE(back->_networkAware);
   EXPECT_FALSE(back->GetOptions().GetBoolOption(kOptNetworkAwareLodar));
   EXPECT_EQ(back->GetRequiredCapacity(), std::make_pair(7, 8));
   EXPECT_TRUE(back->_relaxRules);
   EXPECT_EQ(back->_resources, (std::vector<int32_t>{0, 1}));
}

// All four are held as Ref<DrmModule>, so the key has to come from the object's dynamic type, not
// from the declared one.
TEST(DrmModule, RegistryKeysOfTheDynamicType) {
   Ref<DrmModule> base(new DrmModule(nullptr));
   Ref<DrmModule> rebalance(new DrmRebalanceModule(nullptr));
   Ref<DrmModule> storage(new DrmStorageIOModule(nullptr));
   Ref<DrmModule> resource(new DrmResourceModule(nullptr));
   EXPECT_STREQ(GetDrmModuleKey(*base), "DrmModule");
   EXPECT_STREQ(GetDrmModuleKey(*rebalance), "DrmRebalanceModule");
   EXPECT_STREQ(GetDrmModuleKey(*storage), "DrmStorageIOModule");
   EXPECT_STREQ(GetDrmModuleKey(*resource), "");
}

} // namespace
