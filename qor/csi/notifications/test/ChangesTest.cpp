// The change records' base: an operation a change type does not override stops the process
// naming the declaring header and line.
#include "qor/csi/notifications/kelNotification/Changes.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using Csi::Notifications::Change;

class Plain : public Change {};

TEST(ChangeBase, OperationsNotOverriddenStopTheProcess) {
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Pelion::Ref<Change> change = new Plain();
   const char* const kPattern =
       "NOT_IMPLEMENTED .*qor/csi/notifications/kelNotification/Changes.h:[0-9]+";
   std::string body;
   EXPECT_DEATH(change->Serialize(body), kPattern);
   EXPECT_DEATH(change->Deserialize(""), kPattern);
   EXPECT_DEATH(change->GetMessageType(), kPattern);
   EXPECT_DEATH(change->GetText(), kPattern);
   EXPECT_DEATH(change->SaveToInventory(), kPattern);
}

} // namespace
