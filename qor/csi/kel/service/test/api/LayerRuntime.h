// The agent's SOAP layer as the start sequence sets it up, in the child of a test: the layer,
// the task manager and the operation scheduler, and the test service object registered.
#pragma once

#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorTask.h"
#include "qor/csi/kel/service/HostAgentConnected.h"
#include "qor/csi/kel/service/KelMoTaskManager.h"
#include "qor/csi/kel/service/KelOstra.h"
#include "qor/csi/kel/service/test/api/TestKelService.h"

#include <gtest/gtest.h>

namespace KelApiTest {

// The operation scheduler with a small budget, after the task manager exists.
inline void StartOperationScheduler() {
   LroThreadBudget budget;
   budget.minRootLros = 1;
   budget.maxRootLros = 8;
   budget.reserved[2] = 0;
   budget.reserved[3] = 0;
   QorLRO::InitConfig();
   QorTask::Init();
   EXPECT_TRUE(QorLroList::Init(budget));
}

inline Pelion::Ref<TestKelService> StartLayer(bool hostAgentConnected) {
   Csi::SetHostAgentConnectedQuery([hostAgentConnected] { return hostAgentConnected; });
   EXPECT_TRUE(KelOstra_Init());
   Kel_CreateTaskManager();
   StartOperationScheduler();
   Pelion::Ref<TestKelService> service(new TestKelService());
   ManagedObjectMapper::Register(service.Get());
   return service;
}

} // namespace KelApiTest
