// The per-method tables of operation classes and cancelability.
#include "qor/common/QorLro.h"

#include "gen/tovan/Task.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Registration.h"

#include <gtest/gtest.h>

namespace {

TEST(QorLroMethodTables, EntriesAreKeyedByTypeAndMethodAndTheLastSettingWins) {
   Ostra::InitTypes();
   auto* taskType = static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::Task>());
   EXPECT_EQ(QorLRO::MakeMethodKey(taskType, "cancelTask"), "tovan.Task::cancelTask");

   QorLRO::LroPriority priority = QorLRO::Internal;
   EXPECT_FALSE(QorLRO::GetMethodPriority("tovan.Task::setTaskState", priority));
   EXPECT_EQ(priority, QorLRO::Internal);
   QorLRO::SetMethodPriority(taskType, "setTaskState", QorLRO::LongRunning);
   QorLRO::SetMethodPriority(taskType, "setTaskState", QorLRO::Blocker);
   ASSERT_TRUE(QorLRO::GetMethodPriority("tovan.Task::setTaskState", priority));
   EXPECT_EQ(priority, QorLRO::Blocker);

   // Nothing fills the other two tables: every task is published, nothing cancels while it
   // runs.
   bool value = true;
   EXPECT_FALSE(QorLRO::GetMethodTaskVisibility("tovan.Task::setTaskState", value));
   EXPECT_FALSE(QorLRO::GetMethodCancelable(taskType, "setTaskState", value));
   EXPECT_FALSE(QorLRO::IsMethodCancelable(taskType, "setTaskState"));
}

} // namespace
