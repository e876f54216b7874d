// The browser over its real HTTP service, with curl as the client: authentication, routing,
// logout, POST limits, the nonce, secrets and hostile ids.
#include "ostra/debugBrowse/test/BrowseCurl.h"
#include "ostra/debugBrowse/test/BrowseWorld.h"
#include "pelion/http/HttpText.h"

#include <gtest/gtest.h>

namespace {

using namespace BrowseTest;

// Drives the debug browser over HTTP with curl and checks statuses, headers and page text together
// with what the requests did to the shelves. Each test has its own world and client; SetUp starts
// the world first because the client needs the port that Start picks. The client's cookie jar ties
// its requests to one session, so a test that wants a method to run fetches the method page, takes
// the nonce from it and posts it back with the same client. A second client stands for a second
// session.
class DebugBrowseHttpTest : public ::testing::Test {
protected:
   void SetUp() override {
      world.Start();
      curl = std::make_unique<Curl>(world.port);
   }
   void TearDown() override { world.Stop(); }

   // The method page of `method` on `moid` for this client's session, and its nonce.
   std::string NonceFor(const std::string& moid, const std::string& method) {
      // The id is encoded because a hostile one holds quotes, which would otherwise break the URL
      // and the shell quoting around it. The method name goes in as it is, so pass plain names.
      Reply page =
          curl->Get("/mobkel/?moid=" + Pelion::Http::PercentEncode(moid) + "&method=" + method);
      // An EXPECT, since the ASSERT macros return without a value and cannot be used in a function
      // that returns a string.
      EXPECT_EQ(page.status, 200);
      return NonceOf(page.body);
   }

   BrowseWorld world;
   std::unique_ptr<Curl> curl;
};

TEST_F(DebugBrowseHttpTest, CredentialsDecideBetween401AndThePage) {
   struct Case {
      const char* arguments;
      int status;
   };
   // No credentials, a wrong password, an unknown user with the right password, and the right
   // pair. The one client sends them in this order, so the successful login comes after the
   // refusals.
   const Case cases[] = {
       {"", 401},
       {"-u 'tester:wrong'", 401},
       {"-u 'nobody:Tp4-browse-pass'", 401},
       {"-u 'tester:Tp4-browse-pass'", 200},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.arguments);
      Reply reply = curl->Run(c.arguments, "/mobkel");
      EXPECT_EQ(reply.status, c.status);
      if (c.status == 401) {
         // HasHeader looks for the text followed by a line end, so nothing may follow the realm.
         EXPECT_TRUE(
             reply.HasHeader("WWW-Authenticate: Basic realm=\"Zembla Ambrine API Browser\""))
             << reply.headers;
      } else {
         // The home page lists both roots. In the second id the double quote and the angle
         // brackets are escaped, while the single quote stays as it is in HTML text.
         EXPECT_NE(reply.body.find("Managed Object ID: <strong>shelf-1</strong>"),
                   std::string::npos);
         EXPECT_NE(reply.body.find("Managed Object ID: <strong>a'b&quot;&lt;i&gt;x</strong>"),
                   std::string::npos);
      }
   }
   // Three of the four requests carried credentials and reached the login check, whether it
   // accepted them or not; the one without credentials got its 401 before that.
   EXPECT_EQ(world.Logins().size(), 3u);
}

TEST_F(DebugBrowseHttpTest, RoutingStatuses) {
   struct Case {
      const char* arguments;
      const char* path;
      int status;
   };
   // With -I curl sends HEAD, which is refused like PUT and DELETE. An encoded id is decoded, so
   // "vm%2d12" finds "vm-12" although it is no root. A path to a data object or an array of them
   // has a page, but one to a string, an array of strings or an unknown property ends in 500. An
   // unknown method still gives 200 on a GET, whereas a POST to it gives 404.
   const Case cases[] = {
       {"-I", "/mobkel", 400},
       {"-X PUT", "/mobkel", 400},
       {"-X DELETE", "/mobkel", 400},
       {"", "/mobkel/?moid=nothing", 404},
       {"", "/mobkel/?moid=vm%2d12", 200},
       // The query alone picks the page; doPath without moid is the home page.
       {"", "/elsewhere?doPath=credentials", 200},
       {"", "/mobkel/?moid=shelf-1&doPath=note", 500},
       {"", "/mobkel/?moid=shelf-1&doPath=names", 500},
       {"", "/mobkel/?moid=shelf-1&doPath=nothing", 500},
       {"", "/mobkel/?moid=shelf-1&doPath=credentials", 200},
       {"", "/mobkel/?moid=shelf-1&doPath=entries", 200},
       {"", "/mobkel/?moid=shelf-1&method=nothing", 200},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.arguments) + " " + c.path);
      // The credentials go along in each case, so the status comes from routing and not from a
      // refused login.
      EXPECT_EQ(curl->Run(Curl::Credentials() + " " + c.arguments, c.path).status, c.status);
   }
}

TEST_F(DebugBrowseHttpTest, PageShapes) {
   const std::string hostile = "/mobkel/?moid=" + Pelion::Http::PercentEncode(kHostileId);
   struct Case {
      std::string path;
      std::vector<std::string> present;
      std::vector<std::string> absent;
   };
   // Each case names fragments the page must have and fragments it must not have. The nalva view
   // is told from the standard one by the full type name "browsetest.Shelf" and by the lack of the
   // hidden text area.
   const Case cases[] = {
       // Both roots have a "name": the later root's value alone is in the data area.
       {"/mobkel", {"<name ", ">hostile</name>"}, {">first shelf</name>"}},
       {"/mobkel/?moid=shelf-1",
        {"<span class=\"nav-button\"\n   onclick=\"location='/mobkel';\">Home</span>",
         "<textarea style=\"visibility:hidden;\">"},
        {}},
       {"/mobkel/?moid=shelf-1&nalva=1",
        {"onclick=\"location='/mobkel/&amp;nalva=1';\">Home",
         "onclick=\"location='/mobkel/logout';\">Logout", "browsetest.Shelf"},
        {"<textarea"}},
       // The home link of the nalva view has no question mark: the home page, standard view.
       {"/mobkel/&nalva=1", {"ManagedObjectReference:Shelf"}, {"browsetest.Shelf"}},
       // An unset data object: an empty type, no rows, no data area.
       {hostile + "&doPath=credentials",
        {"Data Object Type: <strong></strong>", "Property Path: <strong>credentials</strong>"},
        {"<textarea", "<td class=\"c2\">"}},
       {"/mobkel/?moid=shelf-1&doPath=entries",
        {"<td class=\"c2\">[0]</td><td class=\"c1\">Entry</td>", "<td class=\"c2\">[1]</td>",
         "<dataObject "},
        {"<b>"}},
       // Both a method and a path: the method page.
       {"/mobkel/?moid=shelf-1&doPath=credentials&method=apply", {"<h1>int ApplySpec</h1>"}, {}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      Reply reply = curl->Get(c.path);
      EXPECT_EQ(reply.status, 200);
      for (const std::string& part : c.present) {
         // A missing fragment prints the whole page, since the fragment alone would not show what
         // came instead.
         EXPECT_NE(reply.body.find(part), std::string::npos) << part << "\n" << reply.body;
      }
      for (const std::string& part : c.absent) {
         EXPECT_EQ(reply.body.find(part), std::string::npos) << part;
      }
   }
}

TEST_F(DebugBrowseHttpTest, LogoutRedirectsToAPageThatNeedsNoLogin) {
   // Sent without credentials, so logging out must not ask for a login first.
   Reply logout = curl->Get("/mobkel/logout", false);
   EXPECT_EQ(logout.status, 303);
   EXPECT_TRUE(logout.HasHeader("Location: /mobkel/logout/finish")) << logout.headers;
   // The logout request itself runs the callback; the page it redirects to has not been fetched
   // yet.
   EXPECT_EQ(world.logouts.load(), 1);

   // A new client has an empty cookie jar, so neither a session nor a login can help it to the
   // final page.
   Curl fresh(world.port);
   Reply finish = fresh.Get("/mobkel/logout/finish", false);
   EXPECT_EQ(finish.status, 200);
   EXPECT_TRUE(finish.HasHeader("Content-Type: text/html")) << finish.headers;
   // The whole body is compared, so a change of a single blank or line break in this page fails
   // here.
   EXPECT_EQ(finish.body,
             "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n"
             " \"http://www.w3.org/TR/html4/loose.dtd\"><html>\n"
             "<head><title>Please close your browser's windows</title></head>\n<body>\n <h2>\n"
             "  Please close your browser's windows to complete the logout process.\n </h2>\n"
             " <br/>\n This may be necessary to prevent your browser from keeping login data in "
             "memory.\n</body>\n</html>\n");
}

TEST_F(DebugBrowseHttpTest, PostBodiesUpToTheLimitAreRead) {
   // The limit is 1 KB here: both reach the nonce check or stop before it.
   const std::string nonce = NonceFor("shelf-1", "apply");
   // The spec is left out on purpose: a body that is read passes the nonce check and then fails on
   // the missing spec, which proves how far it got without running the method. The pad field just
   // fills the body up to the wanted size.
   const std::string fields = "zembla-session-nonce=" + nonce + "&count=3&pad=";
   // The fields take 66 bytes with a nonce of 32 characters, so 958 bytes of padding make exactly
   // 1024, the largest body accepted.
   Reply fits = curl->Post("/mobkel/?moid=shelf-1&method=apply",
                           fields + std::string(1024 - fields.size(), 'x'));
   EXPECT_EQ(fits.status, 200);
   EXPECT_NE(fits.body.find("InvalidArgument"), std::string::npos) << "spec is required";
   // One byte more, 1025 in all, is refused with 400 and an empty reply instead of being cut to
   // the limit.
   Reply over = curl->Post("/mobkel/?moid=shelf-1&method=apply",
                           fields + std::string(1025 - fields.size(), 'x'));
   EXPECT_EQ(over.status, 400);
   EXPECT_EQ(over.body, "");
   // An unknown object or method answers before the body is looked at.
   EXPECT_EQ(curl->Post("/mobkel/?moid=shelf-1&method=nothing", std::string(5000, 'x')).status,
             404);
   // Without an object id there is nothing to look the method up on, so this is 404 as well.
   EXPECT_EQ(curl->Post("/mobkel/?method=apply", "").status, 404);
   // This client already has a session cookie from the calls above, yet without credentials it
   // gets 401.
   EXPECT_EQ(curl->Post("/mobkel/?moid=shelf-1&method=apply", "", false).status, 401);
   // Covers the whole test: not even the body that fitted may have reached Apply.
   EXPECT_EQ(world.shelf->applied.load(), 0);
}

TEST_F(DebugBrowseHttpTest, AForeignOrMissingNonceIsRefused) {
   // A separate cookie jar gives the stranger a session of its own, so its nonce is genuine but
   // belongs to somebody else.
   Curl stranger(world.port);
   Reply strangerPage = stranger.Get("/mobkel/?moid=vm-12&method=apply");
   const std::string foreign = NonceOf(strangerPage.body);
   // With an empty nonce the foreign case below would merely repeat the empty one.
   ASSERT_FALSE(foreign.empty());
   Reply ownPage = curl->Get("/mobkel/?moid=vm-12&method=apply");
   const std::string own = NonceOf(ownPage.body);
   ASSERT_NE(own, foreign);
   // The session's key is the client's cookie, not its token.
   const std::string cookie = "Set-Cookie: zembla_debug_session=";
   const size_t at = ownPage.headers.find(cookie);
   ASSERT_NE(at, std::string::npos) << ownPage.headers;
   const size_t start = at + cookie.size();
   // The cookie's value ends at the semicolon before its attributes or at the end of the header
   // line, whichever comes first.
   const std::string key =
       ownPage.headers.substr(start, ownPage.headers.find_first_of(";\r", start) - start);
   // An empty key would be found in any text, at position 0, and the next check would say nothing
   // about the page.
   ASSERT_FALSE(key.empty());
   EXPECT_EQ(ownPage.body.find(key), std::string::npos);
   // A missing nonce, an empty one, another session's, and this session's own cookie key. The spec
   // is missing from each body too, so the 403 also shows that the nonce is checked before the
   // arguments.
   const std::string bodies[] = {
       "count=1", "count=1&zembla-session-nonce=", "count=1&zembla-session-nonce=" + foreign,
       "count=1&zembla-session-nonce=" + key};
   for (const std::string& text : bodies) {
      SCOPED_TRACE(text);
      Reply reply = curl->Post("/mobkel/?moid=vm-12&method=apply", text);
      EXPECT_EQ(reply.status, 403);
      // The reason is looked for in the status line of the headers, where the line end must follow
      // it directly.
      EXPECT_NE(reply.headers.find("403 Forbidden: Possible Cross-Site Request Forgery\r\n"),
                std::string::npos)
          << reply.headers;
      EXPECT_TRUE(reply.HasHeader("Content-Type: text/html")) << reply.headers;
      // The refusal page links back to the method page, where the user gets a form with a valid
      // nonce. The id's hyphen is encoded as %2d and the ampersand is escaped for the attribute.
      EXPECT_NE(reply.body.find("<a href=\"/mobkel/?moid=vm%2d12&amp;method=apply\">here</a>"),
                std::string::npos)
          << reply.body;
   }
   EXPECT_EQ(world.other->applied.load(), 0);
}

TEST_F(DebugBrowseHttpTest, TheSessionsNonceInvokesTheMethod) {
   const std::string nonce = NonceFor("shelf-1", "apply");
   // Decoded, the spec field is <spec><label>a"b</label></spec>; the quote inside the label is
   // there to be escaped when the form is shown again.
   Reply reply =
       curl->Post("/mobkel/?moid=shelf-1&method=apply",
                  "zembla-session-nonce=" + nonce +
                      "&count=21&spec=%3Cspec%3E%3Clabel%3Ea%22b%3C%2Flabel%3E%3C%2Fspec%3E");
   EXPECT_EQ(reply.status, 200);
   EXPECT_EQ(world.shelf->applied.load(), 1);
   EXPECT_NE(reply.body.find("Method Invocation Result: int"), std::string::npos) << reply.body;
   // Apply doubles the count, so 21 sent gives 42 in the result table.
   EXPECT_NE(reply.body.find("<tr><td class=\"c2\">Return value</td><td class=\"c1\">int</td>"
                             "<td>42</td></tr></table>"),
             std::string::npos)
       << reply.body;
   // The form shows what was sent.
   EXPECT_NE(reply.body.find("<input name=\"count\" value=\"21\""), std::string::npos);
   // The spec comes back as escaped text, so its markup does not become part of the page.
   EXPECT_NE(reply.body.find("&lt;label&gt;a&quot;b&lt;/label&gt;"), std::string::npos);
}

// The configured depth of outside XML governs a form field: a spec nested to its limit (six
// levels: with the wrapping root, the innermost label's text stands at depth 8) is read, one
// level more is refused before the method runs.
TEST_F(DebugBrowseHttpTest, TheConfiguredXmlDepthBoundsAFormField) {
   // Builds a percent-encoded spec with the given number of nested specs, the outermost included.
   // Two levels decode to <spec><label>a</label><next><label>a</label></next></spec>. For six, the
   // depth is one for the wrapping root, one for spec, five for next and one for label, which
   // makes eight.
   const auto nested = [](int levels) {
      std::string spec = "%3Cspec%3E";
      for (int i = 1; i < levels; ++i) {
         spec += "%3Clabel%3Ea%3C%2Flabel%3E%3Cnext%3E";
      }
      spec += "%3Clabel%3Ea%3C%2Flabel%3E";
      for (int i = 1; i < levels; ++i) {
         spec += "%3C%2Fnext%3E";
      }
      return spec + "%3C%2Fspec%3E";
   };
   const struct {
      int levels;
      // The total after the case, not the calls of the case: both run against the same shelf, so a
      // refused second case leaves it at 1.
      int applied;
   } cases[] = {{6, 1}, {7, 1}};
   for (const auto& c : cases) {
      SCOPED_TRACE(c.levels);
      const std::string nonce = NonceFor("shelf-1", "apply");
      Reply reply =
          curl->Post("/mobkel/?moid=shelf-1&method=apply",
                     "zembla-session-nonce=" + nonce + "&count=1&spec=" + nested(c.levels));
      // A refused argument is reported inside a normal page, so the status does not tell the two
      // cases apart.
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(world.shelf->applied.load(), c.applied) << reply.body;
      // Compares two truths: the fault must be on the page when the levels exceed six and must be
      // absent otherwise.
      EXPECT_EQ(reply.body.find("InvalidArgument") != std::string::npos, c.levels > 6)
          << reply.body;
   }
}

TEST_F(DebugBrowseHttpTest, AVoidMethodAnswersVoidAndGetsEmptyOptionalArrays) {
   const std::string nonce = NonceFor("shelf-1", "touch");
   // The nonce is the sole field sent, so mode, labels and spec are all missing from the form;
   // touch accepts that because they are optional.
   Reply reply = curl->Post("/mobkel/?moid=shelf-1&method=touch", "zembla-session-nonce=" + nonce);
   EXPECT_EQ(reply.status, 200);
   EXPECT_EQ(world.shelf->touched.load(), 1);
   EXPECT_TRUE(world.shelf->lastLabelsWereSet.load());
   // The end of the page follows the title directly, so a void method gets no result table.
   EXPECT_NE(reply.body.find("<p class=\"table-title\">Method Invocation Result: void</p>  "
                             "</body></html>"),
             std::string::npos)
       << reply.body;
}

TEST_F(DebugBrowseHttpTest, TheSettingLeavesObjectNamesOut) {
   Reply page = curl->Get("/mobkel/?moid=shelf-1");
   // The linked shelf is named "the other", but the link shows its id alone, and the cell closes
   // right after it.
   EXPECT_NE(page.body.find("<a href=\"/mobkel/?moid=vm%2d12\">vm-12</a></td>"), std::string::npos)
       << page.body;
}

TEST_F(DebugBrowseHttpTest, ASecretNeverLeavesTheAgent) {
   // The home page, the object and the secret's own page, the latter two in the nalva view as
   // well. A bare nalva key without a value also selects that view.
   const char* paths[] = {
       "/mobkel",
       "/mobkel/?moid=shelf-1",
       "/mobkel/?moid=shelf-1&doPath=credentials",
       "/mobkel/?moid=shelf-1&doPath=credentials&nalva=1",
       "/mobkel/?moid=shelf-1&nalva",
   };
   for (const char* path : paths) {
      SCOPED_TRACE(path);
      Reply reply = curl->Get(path);
      EXPECT_EQ(reply.status, 200);
      // The marker is also the start of the token, so this covers both secret fields.
      EXPECT_EQ(reply.body.find(kSecretMarker), std::string::npos) << reply.body;
   }
   Reply data = curl->Get("/mobkel/?moid=shelf-1&doPath=credentials");
   // The row of a secret remains, with its name and type; just the value is replaced.
   EXPECT_NE(data.body.find("<td class=\"c2\">password</td><td class=\"c1\">string</td>"
                            "<td>(not shown)</td>"),
             std::string::npos)
       << data.body;
   // The hidden data area keeps the object's shape without the secret values.
   EXPECT_NE(data.body.find("<user>admin</user>"), std::string::npos) << data.body;
}

TEST_F(DebugBrowseHttpTest, HostileIdsAndKeysArriveAsText) {
   Reply page = curl->Get("/mobkel/?moid=" + Pelion::Http::PercentEncode(kHostileId));
   EXPECT_EQ(page.status, 200);
   // The expected pages use neither tag themselves, so a hit would be the id's <i> or the entry
   // key's <b> arriving as markup.
   EXPECT_EQ(page.body.find("<i>"), std::string::npos);
   EXPECT_EQ(page.body.find("<b>"), std::string::npos);
   EXPECT_NE(page.body.find("Managed Object ID: <strong>a'b&quot;&lt;i&gt;x</strong>"),
             std::string::npos);
   // The id is a script string inside an attribute: quotes escaped for both.
   EXPECT_NE(page.body.find("openMethodInvocationWindow('/mobkel','a\\'b\\x22&lt;i&gt;x',"
                            "'apply', false)"),
             std::string::npos)
       << page.body;
   Reply method =
       curl->Get("/mobkel/?moid=" + Pelion::Http::PercentEncode(kHostileId) + "&method=apply");
   // The id also passes through the form's action, where it is percent-encoded instead of escaped
   // as HTML.
   EXPECT_EQ(method.body.find("<i>"), std::string::npos);
   EXPECT_NE(method.body.find("action=\"/mobkel/?moid=a%27b%22%3ci%3ex&amp;method=apply\""),
             std::string::npos)
       << method.body;
}

} // namespace
