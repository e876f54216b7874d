// One incoming call of the agent's API run as a long-running operation.
#pragma once

#include "qor/common/QorLro.h"

class KelActivationLRO : public QorActivationLRO {
public:
   using QorActivationLRO::QorActivationLRO;

protected:
   // The runtime's body of an incoming call: find the target, invoke, answer.
   void Run() override;
};
