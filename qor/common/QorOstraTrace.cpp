// Tracing of incoming calls: the call line and, for verbosely traced types, one line per
// argument with secrets hidden; the answer line with the call's time.
#include "qor/common/QorOstra.h"

#include "gen/nalva/query/Query.h"
#include "ostra/Activation.h"
#include "ostra/DataField.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/TextDump.h"
#include "ostra/TypeMap.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/StringUtil.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorRedact.h"

#include <unordered_map>

namespace {

struct TraceSettings {
   TraceSettings() {
      typeVerbosity.max_load_factor(1.0f);
      typeVerbosity.rehash(10);
   }
   bool traceCalls = false;
   int32_t verboseLogBytes = 1048576;
   int32_t verbosity = 0;
   int32_t logLevel = Pelion::Service::kLogVerbose;
   std::unordered_map<const Ostra::Type*, int32_t> typeVerbosity;
};

TraceSettings& Settings() {
   static TraceSettings settings;
   return settings;
}

int32_t VerbosityOf(const std::string& name) {
   const std::string lower = Pelion::StringUtil::ToLowerAscii(name);
   return lower == "verbose" ? 1 : lower == "trivia" ? 2 : 0;
}

int32_t LogLevelOf(const std::string& name) {
   const std::string lower = Pelion::StringUtil::ToLowerAscii(name);
   if (lower == "info") {
      return Pelion::Service::kLogInfo;
   }
   if (lower == "verbose") {
      return Pelion::Service::kLogVerbose;
   }
   return lower == "trivia" ? Pelion::Service::kLogTrivia : 0;
}

std::string RenderArgument(const Pelion::Ref<Ostra::Any>& value, int32_t limit) {
   Pelion::Ref<Pelion::StringWriter> text = Pelion::NewStringWriter();
   Ostra::FormatValueArg(text.Get(), &value, limit);
   return text->GetString();
}

} // namespace

namespace QorOstra {

void InitDebuggingInfo() {
   TraceSettings& settings = Settings();
   settings.verboseLogBytes = 1048576;
   settings.traceCalls = QorConfig::GetBool(true, "trace.ostra.calls");
   settings.verboseLogBytes = int32_t(QorConfig::GetLong(1048576, "trace.ostra.verboseLogBytes"));
   settings.verbosity = VerbosityOf(QorConfig::GetString("trace.ostra.verbosity", "none"));
   settings.logLevel = LogLevelOf(QorConfig::GetString("trace.ostra.logLevel", "verbose"));
   settings.typeVerbosity[Ostra::GetType<Ostra::Core::PropertyCollector>()] = 2;

   Pelion::Service::Config* config = QorConfig::GetConfig();
   if (config == nullptr) {
      return;
   }
   Pelion::Ref<Pelion::Service::Config::View> root;
   config->GetRootView(root);
   std::vector<std::string> children;
   root->GetChildrenNamed("trace/ostra", "verbosity", children);
   for (const std::string& child : children) {
      std::string value;
      root->GetString("trace/ostra/" + child, value);
      if (child == "verbosity") {
         settings.verbosity = VerbosityOf(value);
         continue;
      }
      std::string typeName = child;
      if (typeName.rfind("verbosity[", 0) == 0) {
         typeName.erase(0, 10);
      }
      const size_t close = typeName.find(']');
      if (close != std::string::npos) {
         typeName.erase(close, 1);
      }
      Ostra::ManagedObjectType* type = nullptr;
      try {
         type = dynamic_cast<Ostra::ManagedObjectType*>(Ostra::GetTypeMap()->LookupType(typeName));
      } catch (const Pelion::Exception&) {
         // An unknown name: warned below like a type that is not a managed one.
      }
      if (type != nullptr) {
         settings.typeVerbosity[type] = VerbosityOf(value);
      } else {
         Pelion::Service::Logger* logger = QorGetModuleLogger("Ostra");
         if (logger->level >= Pelion::Service::kLogWarning) {
            Pelion::Service::Log(logger, Pelion::Service::kLogWarning,
                                 "[%1] Ignoring trace verbosity level for unknown/invalid "
                                 "managed-object type: %2",
                                 "InitDebuggingInfo", typeName);
         }
      }
   }
}

bool IsVerboseTraced(Ostra::Activation* activation) {
   const TraceSettings& settings = Settings();
   int32_t level = 1;
   auto found = settings.typeVerbosity.find(activation->GetTarget()->GetManagedType());
   if (found != settings.typeVerbosity.end()) {
      level = found->second;
   }
   return level >= 1 && settings.verbosity >= level;
}

void TraceInvokeBegin(Ostra::Activation* activation) {
   const TraceSettings& settings = Settings();
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   if (!settings.traceCalls || logger->level < settings.logLevel) {
      return;
   }
   Ostra::ManagedMethod* method = activation->GetMethod();
   Pelion::Service::Log(logger, settings.logLevel, "[QorOstra] Invoking [%1] on [%2] session [%3]",
                        method == nullptr ? std::string() : method->GetName(),
                        activation->GetTarget()->ToString(), GetSessionLogName(activation));
   if (method == nullptr || !IsVerboseTraced(activation)) {
      return;
   }
   const auto& parameters = method->GetParameters();
   const auto& arguments = activation->GetArguments();
   if (parameters.size() != arguments.size()) {
      Pelion::Service::Log(logger, settings.logLevel, "[QorOstra] Expected %1 args. Got %2",
                           int64_t(parameters.size()), int64_t(arguments.size()));
   }
   try {
      for (size_t i = 0; i < parameters.size() && i < arguments.size(); ++i) {
         const std::string text =
             settings.verboseLogBytes == 0 || QorIsSecretParameter(*parameters[i])
                 ? std::string("(not shown)\n")
                 : RenderArgument(arguments[i], settings.verboseLogBytes);
         Pelion::Service::Log(logger, settings.logLevel, "Arg %1:\n%2", parameters[i]->GetName(),
                              text);
      }
   } catch (const Pelion::NotInitializedException& e) {
      Pelion::Service::Log(QorGetModuleLogger("Ostra"), Pelion::Service::kLogError,
                           "[QorOstra] Found invalid object: %1", e);
   } catch (const std::exception& e) {
      Pelion::Service::Log(QorGetModuleLogger("Ostra"), Pelion::Service::kLogError,
                           "[QorOstra] %1wn in FormatObject.", e.what());
   }
}

void TraceInvokeEnd(const std::string& method, uint64_t elapsedUs) {
   const TraceSettings& settings = Settings();
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   if (!settings.traceCalls || logger->level < settings.logLevel) {
      return;
   }
   Pelion::Service::Log(logger, settings.logLevel, "[QorOstra] Answered [%1] after %2 ms", method,
                        int64_t(elapsedUs / 1000));
}

} // namespace QorOstra
