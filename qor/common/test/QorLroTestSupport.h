// What the tests of operations, tasks and the scheduler share: the task manager whose lock is
// the scheduler's, the scheduler's start and an internal operation with a test body.
#pragma once

#include "gen/qortest/Qortest.h"
#include "ostra/Array.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorObject.h"
#include "qor/common/QorTask.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace QorTest {

// Its lock has the agent's task-manager level, 2: the scheduler takes an operation's lock (1)
// and a task's lock (0) inside it.
class TestTaskManager : public virtual TaskManager, public QorMoMutexed {
public:
   TestTaskManager()
       : Ostra::PropertyProviderMixin("ha-taskmanager"), QorMoMutexed("ha-taskmanager", 2) {}
   void GetRecentTask(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override {
      QorLroList::GetRecentTasks(out);
   }
   void GetOwnerEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }
   void GetEntity(Pelion::Ref<Ostra::Any>& out) override { out = nullptr; }
};

// The scheduler with `maxThreads` workers (task.maxThreads), started once per process.
inline void StartScheduler(int32_t maxThreads = 8) {
   QorLroList::SetTaskManager(new TestTaskManager());
   LroThreadBudget budget;
   budget.minRootLros = 1;
   budget.maxRootLros = uint32_t(maxThreads);
   budget.reserved[2] = 0;
   budget.reserved[3] = 0;
   QorLRO::InitConfig();
   QorTask::Init();
   ASSERT_TRUE(QorLroList::Init(budget));
}

// An internal operation whose body is the test's.
class TestLro : public QorLRO {
public:
   TestLro(const std::string& name, const std::function<void(TestLro&)>& body,
           LroPriority operationClass = ShortRunning, const ContextKey& context = kInternalContext,
           int32_t taskKind = TaskPublished, Ostra::MoRef* entity = nullptr)
       : QorLRO("", false, name, "", context, taskKind, false, entity, operationClass), body(body) {
   }

protected:
   void Run() override { body(*this); }

private:
   std::function<void(TestLro&)> body;
};

} // namespace QorTest
