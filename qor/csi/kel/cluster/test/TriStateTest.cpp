// The three-state resource value and its merges.
#include "qor/csi/kel/cluster/TriState.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Csi::Cluster::TriState;
using Pelion::Optional;

// Pins down how a three-state value (unset, null or known) reads, converts and merges into an
// optional. The helper turns a NotInitializedException into its message so that refusals can be
// compared as text, while an exception of another type passes through it and fails the test.
// Values are checked one per state; merges run through tables of old value, change, expected
// result and expected changed flag.
std::string Thrown(const std::function<void()>& call) {
   try {
      call();
   } catch (const Pelion::NotInitializedException& e) {
      return e.what();
   }
   return "";
}

TEST(TriState, ValuesAndTheirRefusals) {
   const TriState<int64_t> unknown;
   const TriState<int64_t> null{Optional<int64_t>()};
   const TriState<int64_t> known{Optional<int64_t>(7)};
   EXPECT_EQ(known.GetValue(), 7);
   // The two refusals carry different texts, so these checks also tell an unset value from a null
   // one.
   EXPECT_EQ(Thrown([&] { unknown.GetValue(); }), "GetValue: TriState value not set");
   EXPECT_EQ(Thrown([&] { null.GetValue(); }), "TriState value is NULL");
   EXPECT_EQ(Thrown([&] { Csi::Cluster::TriStateToOptional(unknown); }),
             "TriStateToOptional: TriState value not set");
   // Null has a counterpart in Optional, the unset one, whereas the unknown state has none and is
   // refused above.
   EXPECT_FALSE(Csi::Cluster::TriStateToOptional(null).IsSet());
   EXPECT_TRUE(Csi::Cluster::OptionalToTriState(Optional<int64_t>()).IsNull());
}

TEST(TriState, Merges) {
   const Optional<int64_t> unset;
   const Optional<int64_t> five(5);
   const Optional<int64_t> six(6);
   struct Case {
      Optional<int64_t> old;
      TriState<int64_t> change;
      Optional<int64_t> result;
      bool changed;
   };
   // With old 5, an unset change keeps 5 and reports false, while a null change clears it and
   // reports true. The flag follows the value, so 5 over 5 is no change.
   const Case triStates[] = {
       {five, TriState<int64_t>(), five, false},
       {five, TriState<int64_t>(six), six, true},
       {five, TriState<int64_t>(five), five, false},
       {five, TriState<int64_t>(unset), unset, true},
       {unset, TriState<int64_t>(six), six, true},
       {unset, TriState<int64_t>(), unset, false},
       {unset, TriState<int64_t>(unset), unset, false},
   };
   for (const Case& c : triStates) {
      // A fresh output for each case keeps an earlier result from satisfying a merge that writes
      // nothing.
      Optional<int64_t> out;
      EXPECT_EQ(Csi::Cluster::MergeTriState(c.old, c.change, out), c.changed);
      EXPECT_EQ(out, c.result);
   }
   struct OptionalCase {
      Optional<int64_t> old;
      Optional<int64_t> change;
      Optional<int64_t> result;
      bool changed;
   };
   // An Optional change cannot say null, so unset means keep: old 5 stays 5 here, where a null
   // change cleared it above.
   const OptionalCase optionals[] = {
       {five, unset, five, false}, {five, six, six, true},       {five, five, five, false},
       {unset, six, six, true},    {unset, unset, unset, false},
   };
   for (const OptionalCase& c : optionals) {
      Optional<int64_t> out;
      EXPECT_EQ(Csi::Cluster::MergeOptional(c.old, c.change, out), c.changed);
      EXPECT_EQ(out, c.result);
   }
}

} // namespace
