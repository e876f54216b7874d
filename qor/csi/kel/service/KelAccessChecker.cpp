// The access checker of incoming calls.
#include "qor/csi/kel/service/KelAccessChecker.h"

#include "gen/csi/KelService.h"
#include "gen/csi/fault/NotAuthenticated.h"
#include "gen/tovan/fault/NoPermission.h"
#include "ostra/Activation.h"
#include "ostra/LogAt.h"
#include "ostra/ManagedObjectType.h"
#include "pelion/authorize/AuthorizeException.h"
#include "pelion/authorize/UserDirectory.h"
#include "pelion/core/Exception.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/QorOstra.h"
#include "qor/common/QorVersions.h"
#include "qor/csi/kel/service/KelSessionAuthData.h"

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

constexpr const char* kValidateTag = "[KelAccessChecker::Validate]";

Pelion::Ref<Pelion::Authorize::UserDirectory> userDirectory;
Pelion::Authorize::PrincipalInfo adminGroup;

Pelion::Service::Logger* Logger() {
   return Pelion::Service::GetDefaultLogger();
}

// The session's agent authentication data, null when it has none.
Pelion::Ref<KelSessionAuthData> AuthDataOf(Pelion::Session* session) {
   if (session == nullptr) {
      return nullptr;
   }
   Pelion::Ref<Pelion::SessionAuthData> data;
   session->GetAuthData(data);
   if (!data) {
      return nullptr;
   }
   auto* agentData = dynamic_cast<KelSessionAuthData*>(data.Get());
   if (agentData == nullptr) {
      throw Pelion::TypeMismatchException("Type Mismatch: expected: KelSessionAuthData");
   }
   return Pelion::Ref<KelSessionAuthData>(agentData);
}

bool IsServerUser(const std::string& userName) {
   // Without a directory (start step 1 not run) the comparison is exact all the same.
   return userDirectory ? userDirectory->IsSameUser(userName, kQordServerUser)
                        : userName == kQordServerUser;
}

bool IsPrivileged(const KelSessionAuthData& data) {
   return IsServerUser(data.GetUserName()) || data.IsAdmin();
}

} // namespace

bool KelAccessChecker::Init() {
   Pelion::Ref<Pelion::Authorize::UserDirectory> directory;
   if (!Qord_CreateUserDirectory(directory) || !directory) {
      Ostra::LogAt(Logger(), kLogError, "[KelAccessChecker] Unable to create user directory");
      return false;
   }
   userDirectory = directory;
   try {
      Qord_GetAdminGroupInfo(*userDirectory, adminGroup);
   } catch (const Pelion::Authorize::AuthorizeException& e) {
      Ostra::LogAt(Logger(), kLogError, "[KelAccessChecker] Error getting admin group info: %1", e);
      return false;
   }
   return true;
}

KelAccessChecker::KelAccessChecker(bool checkingOn) : checkingOn(checkingOn) {
   auto* service = static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Csi::KelService>());
   Pelion::Ref<Ostra::ManagedMethod> login = service->FindMember("login");
   openMethods.insert(login.Get());
}

bool KelAccessChecker::Validate(Ostra::Activation* activation) {
   if (!checkingOn) {
      return true;
   }
   Ostra::ManagedMethod* method = activation->GetMethod();
   if (openMethods.count(method) != 0) {
      return true;
   }
   Pelion::Session* session = activation->GetSession();
   Pelion::Ref<KelSessionAuthData> data = AuthDataOf(session);
   if (!data) {
      Ostra::LogAt(Logger(), kLogWarning,
                   "%1 No auth data found for privileged operation %2 (session=%3)", kValidateTag,
                   method->GetName(), QorOstra::GetSessionLogName(activation));
      Pelion::Ref<Csi::Fault::NotAuthenticated> fault(new Csi::Fault::NotAuthenticated());
      activation->GetResponse()->SetFault(fault.Get());
      return false;
   }
   if (IsPrivileged(*data)) {
      return true;
   }
   Ostra::LogAt(Logger(), kLogVerbose, "%1 Disallowing method %2 for user %3", kValidateTag,
                method->GetName(), data->GetUserName());
   Pelion::Ref<Tovan::Fault::NoPermission> fault(new Tovan::Fault::NoPermission());
   fault->SetPrivilegeId("");
   activation->GetResponse()->SetFault(fault.Get());
   return false;
}

bool KelAccessChecker::IsPrivilegedSession(Pelion::Session* session) {
   Pelion::Ref<KelSessionAuthData> data = AuthDataOf(session);
   if (!data) {
      Ostra::LogAt(Logger(), kLogWarning,
                   "[KelAccessChecker] No auth data found for privileged operation");
      return false;
   }
   return IsPrivileged(*data);
}
