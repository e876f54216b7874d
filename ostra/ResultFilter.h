// The hook that receives the required properties a reader found missing in an older version:
// readers of stored values and the SOAP stub adapter hand it their unset-field list.
#pragma once

#include "ostra/DeserializeVisitor.h"
#include "pelion/core/Object.h"

namespace Ostra {

class Any;
class ManagedMethod;
class StubAdapter;

class ResultFilter : public virtual Pelion::Object {
public:
   // `unsetFields` lists each required property the value's version does not show, with the
   // object that lacks it. Readers of stored values pass a null method, result and adapter.
   virtual void Filter(ManagedMethod* method, Any* result, const UnsetFieldList& unsetFields,
                       StubAdapter* adapter) = 0;
};

} // namespace Ostra
