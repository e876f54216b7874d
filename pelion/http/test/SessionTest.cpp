// Sessions and the session pool: the object store, end hooks outside the pool lock, expiry by
// an injected clock, eviction of unauthenticated sessions, statistics, and the session cookie
// over loopback.
#include "pelion/http/test/HttpTestSupport.h"

#include "pelion/core/Exception.h"
#include "pelion/http/ResolveSession.h"
#include "pelion/http/SessionImpl.h"
#include "pelion/main/SessionPoolImpl.h"

#include <atomic>
#include <regex>
#include <string>
#include <vector>

namespace {
using namespace Pelion;
using namespace Pelion::Http;
using namespace Pelion::Http::Testing;

class User : public SessionAuthData, public ObjectImpl {
public:
   explicit User(std::string name) : name(std::move(name)) {}
   std::string GetUserName() const override { return name; }

private:
   const std::string name;
};

// Counts its end hooks; asks the pool for its count from inside the hook, which would
// deadlock if the pool held its lock.
class Kept : public SessionObject, public ObjectImpl {
public:
   explicit Kept(SessionPool* pool) : pool(pool) {}
   void OnSessionEnd(Session*) override {
      ++ends;
      countSeen = pool->GetSessionCount();
   }
   void ReportStats(PerfCounter::LwStatsBuilder& builder) override { builder.AddSample("Kept", 1); }
   std::atomic<int> ends{0};
   int countSeen = -1;

private:
   // A plain pointer, as the pool holds the session and the session holds this object: a counted
   // one would close a circle. The pool must therefore outlive the end hook.
   SessionPool* pool;
};

struct PoolFixture {
   // The pool's clock in microseconds, which tests advance by hand. The pool's lambda reads it
   // through this, so a fixture must stay where it was built.
   uint64_t now = 1000;
   // Ten idle seconds and at most two sessions.
   Ref<SessionPoolImpl> pool{new SessionPoolImpl(10, 2, [this] { return now; })};

   // Null means that the pool refused the session, which tests use to check for a full pool.
   Ref<Session> Add(const std::string& key) {
      Ref<Session> session = new SessionImpl(key, pool->GetLogger());
      return pool->AddSession(session.Get()) ? session : nullptr;
   }
};

TEST(SessionImpl, StoresObjectsAndEndsOnce) {
   PoolFixture f;
   Ref<Session> session = f.Add("k1");
   ASSERT_TRUE(session);
   EXPECT_EQ(session->GetKey(), "k1");
   // The id differs from the key because statistics show the id, while the key is what the cookie
   // carries.
   EXPECT_NE(session->GetId(), "k1");
   Ref<Kept> kept = new Kept(f.pool.Get());
   session->SetObject("PropertyCollector", kept.Get());
   // A name can be set once; even the same object under it is refused.
   EXPECT_THROW(session->SetObject("PropertyCollector", kept.Get()), AlreadyExistsException);
   Ref<SessionObject> found;
   session->GetObject("PropertyCollector", found);
   EXPECT_EQ(found.Get(), kept.Get());
   // A lookup that finds nothing also clears the reference, which still held the object from the
   // lookup before.
   session->GetObject("other", found);
   EXPECT_FALSE(found);
   EXPECT_FALSE(session->IsAuthenticated());
   session->SetAuthData(new User("ann"));
   EXPECT_TRUE(session->IsAuthenticated());
   session->CloseSession();
   // The second close must change nothing: the hook count below stays at one.
   session->CloseSession();
   EXPECT_EQ(kept->ends.load(), 1);
   EXPECT_FALSE(session->IsAuthenticated());
   try {
      session->SetObject("late", kept.Get());
      ADD_FAILURE() << "stored after the end";
   } catch (const InvalidStateException& e) {
      EXPECT_STREQ(e.what(), "Invalid state");
   }
   // An ended session leaves the pool.
   EXPECT_EQ(f.pool->GetSessionCount(), 0);
}

TEST(SessionPoolImpl, ExpiresEvictsAndRefusesWhenFullOfLogins) {
   PoolFixture f;
   Ref<Session> first = f.Add("a");
   // Makes the first session strictly older than the second, so the choice of which to evict is
   // not a tie.
   f.now += 1000;
   Ref<Session> second = f.Add("b");
   ASSERT_TRUE(first && second);
   Ref<Kept> kept = new Kept(f.pool.Get());
   first->SetObject("x", kept.Get());
   // Full: the least recently used unauthenticated one goes, its hook outside the lock.
   Ref<Session> third = f.Add("c");
   ASSERT_TRUE(third);
   EXPECT_EQ(kept->ends.load(), 1);
   // The hook got its answer from the pool while it ran; the initial -1 would mean that it never
   // asked.
   EXPECT_EQ(kept->countSeen, 2);
   Ref<Session> out;
   f.pool->FindSession("a", out);
   EXPECT_FALSE(out);
   second->SetAuthData(new User("ann"));
   third->SetAuthData(new User("bob"));
   // Both places now belong to authenticated sessions, so there is nothing to evict and the
   // newcomer is refused.
   EXPECT_FALSE(f.Add("d"));
   // Use keeps a session alive; ten idle seconds end it.
   f.now += 9 * 1000000;
   // This lookup counts as use and restarts the idle time of b. Two seconds later b has been idle
   // for 2 seconds and c for 11, over the limit of 10, so only c is gone.
   f.pool->FindSession("b", out);
   EXPECT_TRUE(out);
   f.now += 2 * 1000000;
   f.pool->FindSession("c", out);
   EXPECT_FALSE(out);
   f.pool->FindSession("b", out);
   EXPECT_TRUE(out);
   EXPECT_EQ(f.pool->GetSessionCount(), 1);
}

TEST(SessionPoolImpl, ReportsSessionsByIdAndUser) {
   PoolFixture f;
   Ref<Session> session = f.Add("secret-key");
   session->SetAuthData(new User("ann"));
   session->SetObject("x", new Kept(f.pool.Get()));
   PathBuilder builder;
   f.pool->ReportStats(builder);
   ASSERT_EQ(builder.samples.size(), 2u);
   // PathBuilder joins the names pushed so far with the sample's name and value, so these strings
   // also check the nesting of the report.
   EXPECT_EQ(builder.samples[0], "/SessionPool/NumSessions=1");
   EXPECT_EQ(builder.samples[1],
             "/SessionPool/Id='" + session->GetId() + "'/Username='ann'/Kept=1");
   // Each name pushed during the report was popped again.
   EXPECT_TRUE(builder.names.empty());
   // Ends the session while the pool is still whole, since the hook of Kept calls back into it.
   session->CloseSession();
}

class SessionCookieTest : public HttpServiceTest {};

TEST_F(SessionCookieTest, FirstReplySetsTheCookieAndTheNextIsHonoured) {
   // One place and a clock that stands still: no session can expire during the test, so only
   // eviction could free the place.
   Ref<SessionPoolImpl> pool = new SessionPoolImpl(60, 1, [] { return uint64_t{5}; });
   // The lambda holds its own reference to the pool because the handler belongs to the fixture and
   // outlives this test body.
   handler->get = [pool](Request* request, Response* response) {
      Ref<Session> session;
      if (ResolveSession(pool.Get(), request, "zembla_session", response, session) != 0) {
         response->SendError(503);
         return;
      }
      if (request->GetPath() == "/login") {
         // Logging in protects the session from eviction, which the refusal at the end of the test
         // depends on.
         session->SetAuthData(new User("ann"));
      }
      response->Send(200, session->GetKey());
   };
   StartService();
   RawClient client(port);
   client.Send("GET /login HTTP/1.1\r\n\r\n");
   auto first = client.ReadResponse();
   ASSERT_TRUE(first);
   const std::string key = first->body();
   // The key has the form of a random UUID: version digit 4 opens the third group, and 8, 9, a or
   // b the fourth.
   EXPECT_TRUE(std::regex_match(
       key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
       << key;
   EXPECT_EQ((*first)["Set-Cookie"], "zembla_session=" + key + "; Path=/; HttpOnly");
   // The session cookie is picked out by name from among others, and a known key brings no second
   // Set-Cookie.
   client.Send("GET / HTTP/1.1\r\nCookie: other=1; zembla_session=" + key + "\r\n\r\n");
   auto second = client.ReadResponse();
   ASSERT_TRUE(second);
   EXPECT_EQ(second->body(), key);
   EXPECT_EQ(second->count("Set-Cookie"), 0u);
   // The one place is taken by a logged-in session: an unknown cookie gets no new one.
   client.Send("GET / HTTP/1.1\r\nCookie: zembla_session=forged\r\n\r\n");
   auto refused = client.ReadResponse();
   ASSERT_TRUE(refused);
   EXPECT_EQ(refused->result_int(), 503);
   // A refused request must not leave the client with a cookie for a session that does not exist.
   EXPECT_EQ(refused->count("Set-Cookie"), 0u);
}

} // namespace
