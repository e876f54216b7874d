// One incoming method invocation on its way to a managed object.
#include "ostra/Activation.h"

namespace Ostra {

Activation::Activation(MoRef* target, ManagedMethod* method,
                       const std::vector<Pelion::Ref<Any>>& arguments, Pelion::Session* session,
                       RequestContext* context, ActivationResponse* response,
                       const Version* version, std::shared_ptr<const std::string> requestText,
                       int64_t clockTolerance)
    : target(target), method(method), arguments(arguments), session(session), context(context),
      response(response), version(version),
      requestText(requestText ? std::move(requestText) : std::make_shared<const std::string>()),
      clockTolerance(clockTolerance) {}

} // namespace Ostra
