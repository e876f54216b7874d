// The result filter: configured defaults for properties that parsed data objects lack.
#pragma once

#include "ostra/ResultFilter.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <map>

namespace Ostra {
class Any;
class DataObject;
class DataProperty;
} // namespace Ostra

// The table of defaults is read once, from "qorResultFilter.xml" in the install directory:
// one SOAP-encoded array of KeyAnyValue whose keys are "<type>/<property>" (a data-object type
// of "tovan.version.version11") and whose values are the defaults. Read-only afterwards, so
// Filter runs on any thread.
class QorResultFilter : public virtual Ostra::ResultFilter, public virtual Pelion::ObjectImpl {
public:
   // Creates a filter from the file and installs it for the process; false, with the reason
   // logged and the previous filter kept, on any failure.
   static bool Init();
   // The installed filter, or none.
   static Pelion::Ref<QorResultFilter> Get();

   // Reads the file; NotInitializedException "Cannot read table from file" when it is not a
   // non-empty array of KeyAnyValue. Open and parse failures pass on.
   QorResultFilter();

   // Sets the default of each listed property on its object. A setter's failure is logged and
   // passed on.
   void Filter(Ostra::ManagedMethod* method, Ostra::Any* result,
               const Ostra::UnsetFieldList& unsetFields, Ostra::StubAdapter* adapter) override;

protected:
   ~QorResultFilter() override;

private:
   // The default for `property` of `object`: from a sibling property for the three special
   // cases, else from the table, looked up the type hierarchy; null when there is none.
   Pelion::Ref<Ostra::Any> ComputeDefault(const Ostra::DataProperty* property,
                                          Ostra::DataObject* object) const;

   std::map<const Ostra::DataProperty*, Pelion::Ref<Ostra::Any>> defaults;
};
