// Where the result or fault of one incoming call goes.
#pragma once

#include "pelion/core/Object.h"

namespace Ostra {

class Any;
class MethodFault;

class ActivationResponse : public virtual Pelion::Object {
public:
   // `value` may be null for a method without result.
   virtual void SetResult(Any* value) = 0;
   virtual void SetFault(MethodFault* fault) = 0;
};

} // namespace Ostra
