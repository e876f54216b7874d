// What operations and their log lines read of an incoming call.
#include "qor/common/QorOstra.h"

#include "gen/nalva/query/Query.h"
#include "ostra/Activation.h"
#include "ostra/DataField.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/TextDump.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/StringUtil.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorRedact.h"

namespace {

// An argument with an indent of eight: every line of its text starts with eight blanks.
std::string IndentedValue(Ostra::Any* value) {
   if (value == nullptr) {
      return "        (null)";
   }
   const std::string text = Ostra::DumpTextToString(value, Ostra::DumpFlag::kHideSecrets);
   std::string out = "        ";
   for (char c : text) {
      out += c;
      if (c == '\n') {
         out += "        ";
      }
   }
   return out;
}

} // namespace

namespace QorOstra {

Ostra::MoRef* GetTarget(Ostra::Activation* activation) {
   return activation == nullptr ? nullptr : activation->GetTarget();
}

std::string GetSessionKey(Ostra::Activation* activation) {
   Pelion::Session* session = activation == nullptr ? nullptr : activation->GetSession();
   return session == nullptr ? std::string() : session->GetKey();
}

std::string GetSessionLogName(Ostra::Activation* activation) {
   return QorSessionLogName(GetSessionKey(activation));
}

std::string GetSessionUserName(Ostra::Activation* activation) {
   Pelion::Session* session = activation == nullptr ? nullptr : activation->GetSession();
   if (session == nullptr) {
      return std::string();
   }
   Pelion::Ref<Pelion::SessionAuthData> user;
   session->GetAuthData(user);
   return user ? user->GetUserName() : std::string();
}

void GetActivationLogData(Ostra::Activation* activation, std::string& object, std::string& method,
                          int32_t& level) {
   Ostra::MoRef* target = activation->GetTarget();
   Ostra::ManagedMethod* invoked = activation->GetMethod();
   object = target == nullptr ? std::string() : target->GetId();
   method = invoked == nullptr ? std::string() : invoked->GetFullName();
   const bool collector =
       target != nullptr &&
       target->GetManagedType()->IsA(Ostra::GetType<Ostra::Core::PropertyCollector>());
   const bool quiet = (invoked != nullptr && invoked->GetProperty() != nullptr) || collector ||
                      method == "tovan.DiagnosticManager.browse";
   level = quiet ? Pelion::Service::kLogTrivia : Pelion::Service::kLogInfo;
}

std::string FormatArgs(Ostra::Activation* activation) {
   Ostra::ManagedMethod* method = activation->GetMethod();
   static const std::vector<const Ostra::DataField*> none;
   const auto& parameters = method == nullptr ? none : method->GetParameters();
   const auto& arguments = activation->GetArguments();
   std::string text;
   try {
      if (parameters.size() != arguments.size()) {
         text += Pelion::FormatString("\nExpected %1 args. Got %2", int64_t(parameters.size()),
                                      int64_t(arguments.size()));
      }
      for (size_t i = 0; i < arguments.size(); ++i) {
         const Ostra::DataField* parameter = i < parameters.size() ? parameters[i] : nullptr;
         text += Pelion::FormatString("\nArg %1:\n", parameter ? parameter->GetName() : "???");
         if (parameter != nullptr && QorIsSecretParameter(*parameter)) {
            text += "(not shown)\n";
            continue;
         }
         auto* plain = dynamic_cast<Ostra::Primitive<std::string>*>(arguments[i].Get());
         if (parameter != nullptr && plain != nullptr &&
             Pelion::StringUtil::CaseInsensitiveCompare(parameter->GetName(),
                                                        std::string("ovfenv")) == 0) {
            std::string redacted = plain->GetValue();
            QorRedactOvfEnvironment(plain->GetValue(), redacted);
            text += "\n" + redacted;
            continue;
         }
         text += IndentedValue(arguments[i].Get());
      }
   } catch (const Pelion::Exception& e) {
      text += Pelion::FormatString("\nFormat Fault %1", e);
   }
   return text;
}

bool IsActivationCancelable(Ostra::Activation* activation) {
   Ostra::MoRef* target = activation->GetTarget();
   Ostra::ManagedMethod* method = activation->GetMethod();
   if (target == nullptr || method == nullptr) {
      return false;
   }
   return QorLRO::IsMethodCancelable(target->GetManagedType(), method->GetName());
}

} // namespace QorOstra
