// What the layer's tests build calls from: the agent API's types, sessions with or without a
// login, and a response that notes what the caller was told.
#pragma once

#include "gen/csi/KelService.h"
#include "ostra/Activation.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Version.h"
#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/http/SessionImpl.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/service/KelSessionAuthData.h"

#include <string>
#include <vector>

namespace KelApiTest {

inline Ostra::ManagedObjectType* ServiceType() {
   return static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Csi::KelService>());
}

// "result" or "fault:<type name>" for each answer, in the order they came.
class NotedResponse : public Ostra::ActivationResponse, public Pelion::ObjectImpl {
public:
   void SetResult(Ostra::Any*) override { answers.Add("result"); }
   void SetFault(Ostra::MethodFault* fault) override {
      answers.Add("fault:" + fault->GetType()->GetName());
   }
   std::vector<std::string> Answers() { return answers.All(); }
   // The first answer once it has come, or "(timeout)".
   std::string WaitForAnswer() { return answers.WaitForNth(0); }

private:
   QorTest::Events answers;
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

// A call of `method` on the object `id` of `type`.
inline Pelion::Ref<Ostra::Activation>
MakeCall(Ostra::ManagedObjectType* type, const std::string& id, const std::string& method,
         const std::vector<Pelion::Ref<Ostra::Any>>& arguments, Pelion::Session* session,
         Ostra::ActivationResponse* response, Ostra::RequestContext* context = nullptr) {
   Pelion::Ref<Ostra::MoRef> target = Ostra::MoRef::Create(type, id);
   Pelion::Ref<Ostra::ManagedMethod> found = type->FindMember(method);
   return Pelion::Ref<Ostra::Activation>(new Ostra::Activation(
       target.Get(), found.Get(), arguments, session, context, response,
       Ostra::GetVersion("csi.version.version1"), std::make_shared<const std::string>(), 0));
}

// A call of the agent service's `method` on "kelService".
inline Pelion::Ref<Ostra::Activation>
ServiceCall(const std::string& method, Pelion::Session* session,
            Ostra::ActivationResponse* response, Ostra::RequestContext* context = nullptr,
            const std::vector<Pelion::Ref<Ostra::Any>>& arguments = {}) {
   return MakeCall(ServiceType(), "kelService", method, arguments, session, response, context);
}

} // namespace KelApiTest
