// The operation of one incoming call.
#include "qor/csi/kel/service/KelActivationLRO.h"

#include "qor/common/QorOstra.h"

void KelActivationLRO::Run() {
   QorOstra::InvokeActivation(this);
}
