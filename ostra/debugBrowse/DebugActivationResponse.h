// Where the outcome of a method invoked from the browser goes: the answer page.
#pragma once

#include "ostra/ActivationResponse.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/debugBrowse/DebugBrowseRenderer.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/http/Response.h"

#include <map>
#include <string>

namespace Ostra {

// Takes one outcome, on any thread, and completes the open HTTP response with it.
class DebugActivationResponse : public virtual ActivationResponse, public Pelion::ObjectImpl {
public:
   DebugActivationResponse(MoRef* object, ManagedMethod* method, Pelion::Http::Response* response,
                           DebugBrowseRenderer* renderer,
                           const std::map<std::string, std::string>& formValues);

   // The method page with the form refilled and the result; "void" for a null result.
   void SetResult(Any* result) override;
   // The method page with the fault in the result section.
   void SetFault(MethodFault* fault) override;

private:
   void WritePage(Any* outcome, bool voidLine);

   const Pelion::Ref<MoRef> object;
   const Pelion::Ref<ManagedMethod> method;
   const Pelion::Ref<Pelion::Http::Response> response;
   const Pelion::Ref<DebugBrowseRenderer> renderer;
   const std::map<std::string, std::string> formValues;
};

} // namespace Ostra
