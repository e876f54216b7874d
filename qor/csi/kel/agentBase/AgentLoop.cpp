// The agent's long-lived loops: an escaped exception stops the process.
#include "qor/csi/kel/agentBase/AgentLoop.h"

#include "lib/log/panic.h"
#include "pelion/core/FormatArg.h"
#include "pelion/core/Log.h"
#include "pelion/core/Throwable.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/WorkItem.h"

#include <exception>

namespace Csi {

namespace {

// Logs `escaped` (the exception's backtrace with it, where it has one) and panics with its
// type and message.
[[noreturn]] void EndLoop(const std::string& name, const Pelion::FormatArg& escaped,
                          const Pelion::FormatArg& withBacktrace) {
   Pelion::Service::Logger* logger = QorGetModuleLogger("KEL");
   if (logger->level >= Pelion::Service::kLogPanic) {
      Pelion::Service::Log(logger, Pelion::Service::kLogPanic,
                           "[AgentLoop] Loop '%1' ended by an exception: %2", name, withBacktrace);
   }
   const std::string text = escaped.ToString();
   Panic("[AgentLoop] Loop '%s' ended by an exception: %s\n", name.c_str(), text.c_str());
}

void RunGuarded(const std::string& name, const Pelion::Functor<void>& body) {
   try {
      body();
   } catch (const Pelion::Throwable& e) {
      EndLoop(name, Pelion::FormatArg(e), Pelion::FormatArg::WithBacktrace(&e));
   } catch (const std::exception& e) {
      EndLoop(name, Pelion::FormatArg(e), Pelion::FormatArg(e));
   } catch (...) {
      EndLoop(name, "an exception of unknown type", "an exception of unknown type");
   }
}

} // namespace

void RunAgentLoop(const std::string& name, const Pelion::Functor<void>& body) {
   QueueWorkItem(name, [name, body] { RunGuarded(name, body); });
}

} // namespace Csi
