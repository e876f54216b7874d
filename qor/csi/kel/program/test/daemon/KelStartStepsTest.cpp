// The start steps run in order and stop at the first that fails; the ports step reads its two
// settings.
#include "qor/csi/kel/program/KelMainSteps.h"

#include "pelion/core/Config.h"
#include "qor/common/QorConfig.h"
#include "qor/csi/kel/service/KelPorts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(KelStartSteps, RunInOrderAndStopAtTheFirstFailure) {
   struct Case {
      std::vector<bool> answers;
      bool want;
      size_t wantRun;
   };
   const Case kCases[] = {
       {{true, true, true}, true, 3},
       {{true, false, true}, false, 2},
       {{false, true, true}, false, 1},
       {{}, true, 0},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.answers.size());
      std::vector<size_t> ran;
      std::vector<KelStartStep> steps;
      for (size_t i = 0; i < c.answers.size(); ++i) {
         const bool answer = c.answers[i];
         steps.push_back({"step", [&ran, i, answer] {
                             ran.push_back(i);
                             return answer;
                          }});
      }
      EXPECT_EQ(Kel_RunStartSteps(steps), c.want);
      ASSERT_EQ(ran.size(), c.wantRun);
      for (size_t i = 0; i < ran.size(); ++i) {
         EXPECT_EQ(ran[i], i);
      }
   }
}

TEST(KelPorts, AreReadWithTheirDefaults) {
   struct Case {
      const char* soapAdapterPort;
      const char* mobPort;
      int32_t wantSoap;
      int32_t wantMob;
   };
   const Case kCases[] = {
       {nullptr, nullptr, 9089, 9090},
       {"19089", "19090", 19089, 19090},
   };
   QorConfig::CreateLock();
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.wantSoap);
      Pelion::Ref<Pelion::Service::Config> config;
      Pelion::Service::CreateScratchConfig(config);
      Pelion::Ref<Pelion::Service::Config::View> root;
      config->GetRootView(root);
      if (c.soapAdapterPort != nullptr) {
         root->SetString("kel/soapAdapterPort", c.soapAdapterPort);
         root->SetString("kel/mobPort", c.mobPort);
      }
      Pelion::Service::Config* previous = QorConfig::SetConfig(config.Get());
      EXPECT_TRUE(Kel_InitPorts());
      QorConfig::SetConfig(previous);
      EXPECT_EQ(Kel_GetSoapAdapterPort(), c.wantSoap);
      EXPECT_EQ(Kel_GetMobPort(), c.wantMob);
   }
}

} // namespace
