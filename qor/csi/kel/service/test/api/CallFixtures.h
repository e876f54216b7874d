// What the layer's tests build calls from: the agent API's types, sessions with or without a
// login, and a response that notes what the caller was told.
#pragma once

#include "gen/csi/KelService.h"
#include "ostra/Activation.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Version.h"
#include "pelion/http/SessionImpl.h"
#include "pelion/main/Logger.h"
#include "pelion/main/ObjectImpl.h"
#include "qor/csi/kel/service/KelSessionAuthData.h"

#include <mutex>
#include <string>
#include <vector>

namespace KelApiTest {

inline Ostra::ManagedObjectType* ServiceType() {
   return static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Csi::KelService>());
}

// "result" or "fault:<type name>" for each answer.
class NotedResponse : public Ostra::ActivationResponse, public Pelion::ObjectImpl {
public:
   void SetResult(Ostra::Any*) override { Note("result"); }
   void SetFault(Ostra::MethodFault* fault) override {
      Note("fault:" + fault->GetType()->GetName());
   }
   std::vector<std::string> Answers() {
      std::lock_guard<std::mutex> hold(lock);
      return answers;
   }

private:
   void Note(const std::string& text) {
      std::lock_guard<std::mutex> hold(lock);
      answers.push_back(text);
   }
   std::mutex lock;
   std::vector<std::string> answers;
};

// A session whose id is "session-<n>"; logged in as `user` when `user` is not empty.
inline Pelion::Ref<Pelion::Session> MakeSession(const std::string& user = "",
                                                bool isAdmin = false) {
   static int made = 0;
   Pelion::Ref<Pelion::Session> session(new Pelion::SessionImpl(
       "key-" + std::to_string(++made), Pelion::Service::GetDefaultLogger()));
   if (!user.empty()) {
      Pelion::Ref<KelSessionAuthData> data(new KelSessionAuthData(user, isAdmin));
      session->SetAuthData(data.Get());
   }
   return session;
}

// A call of the agent service's `method` (no arguments) on "kelService".
inline Pelion::Ref<Ostra::Activation> ServiceCall(const std::string& method,
                                                  Pelion::Session* session,
                                                  Ostra::ActivationResponse* response,
                                                  Ostra::RequestContext* context = nullptr) {
   Ostra::ManagedObjectType* type = ServiceType();
   Pelion::Ref<Ostra::MoRef> target = Ostra::MoRef::Create(type, "kelService");
   Pelion::Ref<Ostra::ManagedMethod> found = type->FindMember(method);
   return Pelion::Ref<Ostra::Activation>(new Ostra::Activation(
       target.Get(), found.Get(), {}, session, context, response,
       Ostra::GetVersion("csi.version.version1"), std::make_shared<const std::string>(), 0));
}

} // namespace KelApiTest
