// The answer page of a method invocation.
#include "ostra/debugBrowse/DebugActivationResponse.h"

#include "ostra/MethodFault.h"
#include "ostra/debugBrowse/DebugBrowseMethodPage.h"
#include "ostra/debugBrowse/DebugBrowsePageHead.h"

namespace Ostra {

DebugActivationResponse::DebugActivationResponse(
    MoRef* object, ManagedMethod* method, Pelion::Http::Response* response,
    DebugBrowseRenderer* renderer, const std::map<std::string, std::string>& formValues)
    : object(object), method(method), response(response), renderer(renderer),
      formValues(formValues) {}

void DebugActivationResponse::WritePage(Any* outcome, bool voidLine) {
   response->SetContentType("text/html; charset=utf-8", "");
   WriteDebugBrowseHead(response.Get());
   WriteMethodPage(*renderer, object.Get(), method.Get(), outcome, response.Get(), &formValues);
   if (voidLine && outcome == nullptr) {
      DebugBrowseWrite(response.Get(),
                       "<p class=\"table-title\">Method Invocation Result: void</p>");
   }
   WriteDebugBrowseTail(response.Get());
   response->Complete();
}

void DebugActivationResponse::SetResult(Any* result) {
   WritePage(result, true);
}

void DebugActivationResponse::SetFault(MethodFault* fault) {
   WritePage(fault, false);
}

} // namespace Ostra
