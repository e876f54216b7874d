// The access checker: who may call which method of the agent.
#include "qor/csi/kel/service/KelAccessChecker.h"

#include "qor/common/QorRedact.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/service/test/api/CallFixtures.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using KelApiTest::MakeSession;
using KelApiTest::NotedResponse;
using KelApiTest::ServiceCall;
using Pelion::Ref;

// Checks the access checker from both entrances: `Validate`, which judges a call and answers a
// refused one itself, and the static `IsPrivilegedSession`, which judges a session alone. The
// calls are built but never dispatched, so whatever answer the response holds came from the check.
// A log capture opened before the check lets the tests count the lines it writes.
struct AccessCase {
   const char* what;
   bool checking;
   bool loggedIn;
   // Used only when `loggedIn` is true; otherwise the session is made without auth data and both
   // this and `isAdmin` are ignored.
   const char* user;
   bool isAdmin;
   const char* method;
   // "" when the call passes, else the fault's type.
   const char* fault;
   // A line the check logs, or "".
   const char* line;
};

TEST(KelAccessChecker, PassesOrRefusesEachCaller) {
   const AccessCase cases[] = {
       {"login on a fresh session", true, false, "", false, "login", "", ""},
       {"no auth data", true, false, "", false, "retrieveClusterInfo", "csi.fault.NotAuthenticated",
        "[KelAccessChecker::Validate] No auth data found for privileged operation "
        "retrieveClusterInfo (session="},
       {"the server's user", true, true, "qoruser", false, "setHostList", "", ""},
       {"the server's user in capitals", true, true, "QORUSER", false, "setHostList",
        "tovan.fault.NoPermission",
        "[KelAccessChecker::Validate] Disallowing method setHostList for user QORUSER"},
       {"an administrator", true, true, "alice", true, "shutdown", "", ""},
       {"a plain user", true, true, "alice", false, "retrieveClusterInfo",
        "tovan.fault.NoPermission",
        "[KelAccessChecker::Validate] Disallowing method retrieveClusterInfo for user alice"},
       {"checking off, never logged in", false, false, "", false, "shutdown", "", ""},
   };
   for (const AccessCase& c : cases) {
      SCOPED_TRACE(c.what);
      // A new capture for each case, so that a count of one cannot include a line from an earlier
      // case.
      KelTest::DefaultLogCapture log;
      Ref<KelAccessChecker> checker(new KelAccessChecker(c.checking));
      Ref<Pelion::Session> session = c.loggedIn ? MakeSession(c.user, c.isAdmin) : MakeSession();
      Ref<NotedResponse> response(new NotedResponse());
      Ref<Ostra::Activation> call = ServiceCall(c.method, session.Get(), response.Get());
      const bool passed = checker->Validate(call.Get());
      // The return value and the response must agree: true leaves the response unanswered for the
      // method to fill, false means that exactly one fault has already been sent.
      EXPECT_EQ(passed, std::string(c.fault).empty());
      if (passed) {
         EXPECT_TRUE(response->Answers().empty());
      } else {
         EXPECT_EQ(response->Answers(), std::vector<std::string>{std::string("fault:") + c.fault});
      }
      // An empty `line` skips the check; it does not claim that the case logs nothing.
      if (*c.line != '\0') {
         EXPECT_EQ(log.Count(c.line), 1) << log.Text();
      }
   }
}

// The key is the session cookie: lines carry only its digest.
TEST(KelAccessChecker, NamesTheSessionByItsDigestNeverItsKey) {
   KelTest::DefaultLogCapture log;
   Ref<KelAccessChecker> checker(new KelAccessChecker(true));
   Ref<Pelion::Session> session = MakeSession();
   Ref<NotedResponse> response(new NotedResponse());
   // Logout is refused too when there is no auth data, which makes it a handy way to get the line
   // that names the session.
   EXPECT_FALSE(checker->Validate(ServiceCall("logout", session.Get(), response.Get()).Get()));
   EXPECT_EQ(log.Count("(session=" + QorSessionLogName(session->GetKey()) + ")"), 1) << log.Text();
   EXPECT_EQ(log.Count(session->GetKey()), 0);
   // The id is looked for as well as the key, since neither may appear in the log in plain form.
   EXPECT_EQ(log.Count(session->GetId()), 0);
}

// Data another login attached is not the agent's to read.
class OtherAuthData : public Pelion::SessionAuthData, public Pelion::ObjectImpl {
public:
   // The very name that passes in the table above, so a check by name alone would let this session
   // through.
   std::string GetUserName() const override { return "qoruser"; }
};

TEST(KelAccessChecker, ForeignAuthDataIsATypeMismatch) {
   Ref<KelAccessChecker> checker(new KelAccessChecker(true));
   Ref<Pelion::Session> session = MakeSession();
   Ref<OtherAuthData> other(new OtherAuthData());
   session->SetAuthData(other.Get());
   Ref<NotedResponse> response(new NotedResponse());
   Ref<Ostra::Activation> call = ServiceCall("retrieveHostList", session.Get(), response.Get());
   // The wrong type surfaces as an exception, neither a pass nor an ordinary refusal, so callers
   // of `Validate` have to expect a throw.
   EXPECT_THROW(checker->Validate(call.Get()), Pelion::TypeMismatchException);
   EXPECT_THROW(KelAccessChecker::IsPrivilegedSession(session.Get()),
                Pelion::TypeMismatchException);
}

TEST(KelAccessChecker, TheBrowsersPrivilegeFollowsTheSameRule) {
   KelTest::DefaultLogCapture log;
   // No auth data is an ordinary false here, unlike auth data of a foreign type, which throws.
   EXPECT_FALSE(KelAccessChecker::IsPrivilegedSession(MakeSession().Get()));
   EXPECT_EQ(log.Count("[KelAccessChecker] No auth data found for privileged operation"), 1);
   EXPECT_TRUE(KelAccessChecker::IsPrivilegedSession(MakeSession("qoruser").Get()));
   // The administrator flag is enough by itself, whatever the user's name.
   EXPECT_TRUE(KelAccessChecker::IsPrivilegedSession(MakeSession("bob", true).Get()));
   // One capital letter is enough to miss the match, and without the administrator flag nothing
   // else grants the privilege.
   EXPECT_FALSE(KelAccessChecker::IsPrivilegedSession(MakeSession("Qoruser").Get()));
}

TEST(KelAccessChecker, InitFindsTheHostsRootGroup) {
   QorTest::RunInApp([] {
      EXPECT_TRUE(KelAccessChecker::Init());
      // With the directory in place the comparison stays exact.
      EXPECT_TRUE(KelAccessChecker::IsPrivilegedSession(MakeSession("qoruser").Get()));
      EXPECT_FALSE(KelAccessChecker::IsPrivilegedSession(MakeSession("QORUSER").Get()));
   });
}

} // namespace
