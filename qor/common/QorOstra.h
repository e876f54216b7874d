// The SOAP side of the shared runtime: initialisation, the SOAP endpoints, the tracing of
// incoming calls and their invocation as long-running operations.
#pragma once

#include "pelion/core/Ref.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace Ostra {
class Activation;
class ActivationResponse;
class AdapterServer;
class Any;
class DataField;
class ManagedObject;
class MethodFault;
class MoRef;
} // namespace Ostra
namespace Pelion::Soap {
class BodyHandler;
}
namespace Pelion::System {
class Backtrace;
}
class QorActivationLRO;

namespace QorOstra {

// ---- runtime and endpoints ----

// Installs the adapter server and reads the runtime's settings; once, before the adapters.
bool Init(Ostra::AdapterServer* adapterServer);
// True once StartSoapAdapters has finished; never cleared.
bool AdaptersStarted();
// Plain port (> 0), TLS port (>= 1, with the service TLS context) and local socket (not
// empty); a failure to listen passes to the caller and leaves AdaptersStarted false.
void StartSoapAdapters(int32_t httpPort, int32_t httpsPort, const std::string& pipePath,
                       const std::vector<Pelion::Ref<Pelion::Soap::BodyHandler>>& handlers,
                       const std::vector<Pelion::Ref<Pelion::Soap::BodyHandler>>* extraHandlers);
void StopSoapAdapters();
// Held until shutdown and registered under its id.
void SetServiceInstance(Ostra::ManagedObject* object);
// Whether "pelion/profilePropCacheSize" asked for the cache sizes in the statistics.
bool IsProfilePropCacheSize();

// ---- tracing ----

// Reads the "trace.ostra" settings; called by Init.
void InitDebuggingInfo();
bool IsVerboseTraced(Ostra::Activation* activation);
void TraceInvokeBegin(Ostra::Activation* activation);
// The answer line of a traced call, `elapsedUs` after it started.
void TraceInvokeEnd(const std::string& method, uint64_t elapsedUs);

// ---- what operations read of their call ----

Ostra::MoRef* GetTarget(Ostra::Activation* activation);
// Empty without a session.
std::string GetSessionKey(Ostra::Activation* activation);
// The session as log lines name it (QorSessionLogName); empty without a session.
std::string GetSessionLogName(Ostra::Activation* activation);
std::string GetSessionUserName(Ostra::Activation* activation);
// The object text, method text and log level of an incoming call's BEGIN and FINISH lines.
void GetActivationLogData(Ostra::Activation* activation, std::string& object, std::string& method,
                          int32_t& level);
// The arguments text of an operation's ERROR line, secrets hidden.
std::string FormatArgs(Ostra::Activation* activation);
// The method table's cancelable flag for the call's method.
bool IsActivationCancelable(Ostra::Activation* activation);

// ---- invocation ----

// The body of an incoming call's operation: exactly one result or fault for the caller,
// unless the method returns a task or the operation moved to background tracking.
void InvokeActivation(QorActivationLRO* operation);
void SendActivationResult(QorActivationLRO* operation, Ostra::ActivationResponse* response,
                          Ostra::Any* result);
void SendActivationFault(QorActivationLRO* operation, Ostra::Activation* activation,
                         Ostra::MethodFault* fault, Pelion::System::Backtrace* backtrace);
void HandleInvokeException(QorActivationLRO* operation, Ostra::Activation* activation,
                           std::exception_ptr exception);
// Writes the reply of a call whose operation ended without its invocation answering.
void ReplyToCaller(Ostra::Activation* activation, Ostra::Any* result, Ostra::MethodFault* fault);
// The dispatch of an incoming call: traced, wrapped in an operation of the method's class and
// queued; a task method is answered at once with its task, a refused call with the refusal.
void DispatchActivation(Ostra::Activation* activation);

} // namespace QorOstra
