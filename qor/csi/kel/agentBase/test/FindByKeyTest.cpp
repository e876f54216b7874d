// Finding array elements by their key field.
#include "qor/csi/kel/agentBase/FindByKey.h"

#include "gen/tovan/option/OptionValue.h"
#include "ostra/Registration.h"

#include <gtest/gtest.h>

namespace {

using Option = Tovan::Option::OptionValue;

// Builds an array in which one key occurs twice and the last element is null, then checks that
// FindByKey returns the first match, and null both for an unknown key and for a null array.
TEST(FindByKey, FirstElementWhoseKeyMatches) {
   Ostra::InitTypes();
   Pelion::Ref<Ostra::DataArray<Option>> options(new Ostra::DataArray<Option>());
   for (const char* key :
        {"das.isolationAddress0", "das.usedefaultisolationaddress", "das.isolationAddress0"}) {
      Pelion::Ref<Option> option(new Option());
      option->SetKey(key);
      options->Append(option.Get());
   }
   // The search for the missing key has to get past this null element.
   options->Append(nullptr);
   EXPECT_EQ(Csi::FindByKey("das.isolationAddress0", options.Get()), options->Get(0));
   EXPECT_EQ(Csi::FindByKey("das.usedefaultisolationaddress", options.Get()), options->Get(1));
   EXPECT_EQ(Csi::FindByKey("das.missing", options.Get()), nullptr);
   // A bare nullptr has no element type to deduce, so it is named.
   EXPECT_EQ(Csi::FindByKey<Option>("das.isolationAddress0", nullptr), nullptr);
}

} // namespace
