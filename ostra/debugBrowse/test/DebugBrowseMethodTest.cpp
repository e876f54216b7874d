// The method page's templates and samples, the URL parser and the arguments of a POST.
#include "ostra/debugBrowse/DebugBrowseAdapterImpl.h"
#include "ostra/debugBrowse/DebugBrowseMethodPage.h"
#include "ostra/debugBrowse/DebugBrowseNonce.h"
#include "ostra/debugBrowse/DebugBrowseSample.h"
#include "ostra/debugBrowse/test/BrowseWorld.h"
#include "ostra/nalva/fault/InvalidArgument.h"
#include "pelion/core/StringWriter.h"
#include "pelion/http/SessionImpl.h"

#include <gtest/gtest.h>

namespace {

using namespace BrowseTest;
using Ostra::DebugBrowseAdapterImpl;

// Tests what lies behind a method page without starting the browser: sample values and their XML
// templates, the page and its form, the default access check, URL parsing and the building of
// arguments from submitted text. Method and Parameter find members of the shelf type by name, and
// the tests hand them straight to the functions under test. Pages are written to a string writer
// and searched for fragments. Arguments are judged through Outcome, which turns success, a fault
// or an exception into one comparable string.
Ref<Ostra::ManagedMethod> Method(const char* name) {
   return ShelfType()->FindMember(name);
}

// Gives null when the method has no parameter of that name, so a caller must use names the test
// package declares.
const Ostra::DataField* Parameter(const char* method, const std::string& name) {
   for (const Ostra::DataField* field : Method(method)->GetParameters()) {
      if (field->GetName() == name) {
         return field;
      }
   }
   return nullptr;
}

class DebugBrowseMethodTest : public ::testing::Test {
protected:
   // Each call makes a new renderer on the fixture's one session, so pages from different
   // renderers carry the same nonce.
   Ref<Ostra::DebugBrowseRenderer> Renderer(bool nalva = false) {
      return Ref<Ostra::DebugBrowseRenderer>(new Ostra::DebugBrowseRenderer(
          nalva, true, Ostra::GetVersion(kVersion), nullptr, Pelion::Service::GetDefaultLogger(),
          session.Get(), "/mobkel"));
   }

   // The key "nonce-1" is a recognisable text that the form test looks for to prove that the page
   // does not give it away.
   Ref<Pelion::Session> session = Ref<Pelion::Session>(
       new Pelion::SessionImpl("nonce-1", Pelion::Service::GetDefaultLogger()));
};

TEST_F(DebugBrowseMethodTest, SamplesStopAtTheirDepths) {
   // An optional self: the outermost and three copies with optional fields, a fourth without.
   Ref<Ostra::Any> spec;
   // The second argument is the depth to start from; 0 makes a complete sample.
   Ostra::MakeSampleValue(Ostra::GetType<Browsetest::Spec>(), 0, spec);
   int specs = 0;
   for (auto* at = static_cast<Browsetest::Spec*>(spec.Get()); at != nullptr; at = at->GetNext()) {
      ++specs;
   }
   // One outermost, three copies with their optional fields and a fourth without them, whose next
   // is unset and ends the walk: 1 + 3 + 1 = 5.
   EXPECT_EQ(specs, 5);
   // A required self nests eleven objects; the innermost leaves it unset.
   Ref<Ostra::Any> chain;
   Ostra::MakeSampleValue(Ostra::GetType<Browsetest::Chain>(), 0, chain);
   int chains = 0;
   for (auto* at = static_cast<Browsetest::Chain*>(chain.Get()); at != nullptr;
        at = at->GetNext()) {
      ++chains;
   }
   // Depths 0 to 10 each get an object, which makes eleven.
   EXPECT_EQ(chains, 11);
   Ref<Ostra::Any> none;
   // Depth 11 is past the last one that gets a value, so even a plain int yields nothing.
   Ostra::MakeSampleValue(Ostra::GetType<int>(), 11, none);
   EXPECT_FALSE(none);
}

TEST_F(DebugBrowseMethodTest, TemplatesOfComplexParametersOnly) {
   Ref<Ostra::DebugBrowseRenderer> renderer = Renderer();
   // An int and an array of strings get no template; the empty string tells the page that there is
   // nothing to prefill.
   EXPECT_EQ(Ostra::GetParameterTemplate(*renderer, Parameter("apply", "count")), "");
   EXPECT_EQ(Ostra::GetParameterTemplate(*renderer, Parameter("touch", "labels")), "");
   const std::string spec = Ostra::GetParameterTemplate(*renderer, Parameter("apply", "spec"));
   EXPECT_NE(spec.find("<spec"), std::string::npos) << spec;
   EXPECT_NE(spec.find("<!-- optional -->"), std::string::npos) << spec;
   // An array of strings appears as one element holding the name of its type, and the mode below
   // as one of its values.
   EXPECT_NE(spec.find("<tags>string</tags>"), std::string::npos) << spec;
   EXPECT_NE(spec.find("<mode>first</mode>"), std::string::npos) << spec;
   // Neither of these two names may show up in the text offered for editing.
   EXPECT_EQ(spec.find("dynamicProperty"), std::string::npos);
   EXPECT_EQ(spec.find("dynamicType"), std::string::npos);
   EXPECT_NE(spec.find("\n   <label>"), std::string::npos) << "indented by three blanks";
   const std::string shelf = Ostra::GetParameterTemplate(*renderer, Parameter("chain", "shelf"));
   // A reference is compared whole: the type as an attribute and MOID as the text to be replaced
   // by a real id.
   EXPECT_EQ(shelf, "<shelf type=\"Shelf\">MOID</shelf>\n");
   // The writer puts a server GUID on the wire only for internal versions; the sample has one.
   Ref<Ostra::Any> reference;
   Ostra::MakeSampleValue(ShelfType(), 0, reference);
   EXPECT_EQ(*static_cast<Ostra::MoRef*>(reference.Get())->GetServerGuid(), "Server GUID");
}

TEST_F(DebugBrowseMethodTest, TheFormCarriesTheNonceAndTheSubmittedValues) {
   Ref<Ostra::DebugBrowseRenderer> renderer = Renderer();
   // The reference is made up and registered nowhere; writing the page needs just its type and id.
   Ref<Ostra::MoRef> object = Ostra::MoRef::Create(ShelfType(), kHostileId);
   Ref<Pelion::StringWriter> page = Pelion::NewStringWriter();
   // The text is no valid int, and its quote would end the attribute. The page shows it again
   // escaped, without reading it as a number.
   const std::map<std::string, std::string> form{{"count", "1\"2"}};
   Ostra::WriteMethodPage(*renderer, object.Get(), Method("apply").Get(), nullptr, page.Get(),
                          &form);
   const std::string& text = page->GetString();
   EXPECT_NE(text.find("<h1>int ApplySpec</h1>"), std::string::npos) << text;
   EXPECT_NE(text.find("action=\"/mobkel/?moid=a%27b%22%3ci%3ex&amp;method=apply\""),
             std::string::npos);
   // The session's own token, never its key, which is the client's cookie.
   const std::string token = Ostra::GetDebugBrowseNonce(session.Get());
   // The length is relied on by the POST limit test, which works out its padding from the fields
   // around the nonce.
   EXPECT_EQ(token.size(), 32u);
   EXPECT_NE(text.find("name=\"zembla-session-nonce\" type=\"hidden\" value=\"" + token + "\""),
             std::string::npos);
   EXPECT_EQ(text.find("nonce-1"), std::string::npos);
   EXPECT_NE(text.find("<input name=\"count\" value=\"1&quot;2\" type=\"text\" />"),
             std::string::npos);
   // The int comes before the data object, each marked required.
   const size_t count = text.find("<strong>count</strong> (required)");
   const size_t spec = text.find("<strong>spec</strong> (required)</td><td class=\"c2\" "
                                 "nowrap=\"nowrap\">Spec</td><td><textarea");
   // Both positions are checked before they are compared, because npos is the largest size_t and a
   // missing spec would otherwise count as coming later.
   EXPECT_TRUE(count != std::string::npos && spec != std::string::npos && count < spec) << text;
   EXPECT_EQ(text.find("<i>"), std::string::npos);

   // The nalva view differs in its heading, which names the method "apply" instead of "ApplySpec",
   // and its form keeps nalva=1 so that the result stays in that view. A null form stands for a
   // page with nothing submitted.
   Ref<Pelion::StringWriter> nalva = Pelion::NewStringWriter();
   Ostra::WriteMethodPage(*Renderer(true), object.Get(), Method("apply").Get(), nullptr,
                          nalva.Get(), nullptr);
   EXPECT_NE(nalva->GetString().find("<h1>int apply</h1>"), std::string::npos);
   EXPECT_NE(nalva->GetString().find("&amp;method=apply&amp;nalva=1\""), std::string::npos);
   EXPECT_NE(nalva->GetString().find("value=\"" + token + "\""), std::string::npos);
}

TEST_F(DebugBrowseMethodTest, ASubmittedSecretIsNotSentBack) {
   Ref<Ostra::MoRef> object = Ostra::MoRef::Create(ShelfType(), "shelf-1");
   Ref<Pelion::StringWriter> page = Pelion::NewStringWriter();
   // Both fields are submitted alike. The user name must return to the form, while the password's
   // input must be there but empty.
   const std::map<std::string, std::string> form{{"user", "ann"}, {"password", kSecretMarker}};
   Ostra::WriteMethodPage(*Renderer(), object.Get(), Method("unlock").Get(), nullptr, page.Get(),
                          &form);
   EXPECT_NE(page->GetString().find("<input name=\"user\" value=\"ann\""), std::string::npos);
   EXPECT_NE(page->GetString().find("<input name=\"password\" value=\"\""), std::string::npos);
   EXPECT_EQ(page->GetString().find(kSecretMarker), std::string::npos);
}

// Grants "System.View" to the session "viewer" and throws for "broken".
class ScriptedAuthorizeManager : public Pelion::Authorize::AuthorizeManager,
                                 public Pelion::ObjectImpl {
public:
   bool HasPrivilege(Pelion::Object* session, Pelion::Authorize::AuthEntity*,
                     const std::string& privilege) override {
      // The session arrives as a plain object and is cast back to read its key, which selects the
      // scripted answer.
      const std::string& key = dynamic_cast<Pelion::Session*>(session)->GetKey();
      if (key == "broken") {
         // Stands for a directory that fails, as opposed to one that answers no.
         throw Pelion::NotFoundException("no directory");
      }
      // Both must match, so a check that asked for a different privilege would be refused for
      // "viewer" too and fail the test.
      return key == "viewer" && privilege == "System.View";
   }
};

TEST(DebugBrowseAccess, TheDefaultCheckAsksForSystemView) {
   Ref<ScriptedAuthorizeManager> manager(new ScriptedAuthorizeManager());
   for (const auto& [key, allowed] : std::vector<std::pair<std::string, bool>>{
            {"viewer", true}, {"other", false}, {"broken", false}}) {
      SCOPED_TRACE(key);
      Ref<Pelion::Session> session(
          new Pelion::SessionImpl(key, Pelion::Service::GetDefaultLogger()));
      // An exception from the manager counts as no access and does not reach the caller, which the
      // "broken" case shows.
      EXPECT_EQ(DebugBrowseAdapterImpl::DefaultHasRootAccess(manager.Get(), nullptr, session.Get(),
                                                             Pelion::Service::GetDefaultLogger()),
                allowed);
   }
}

TEST(DebugBrowseParseUrl, QueryKeys) {
   struct Case {
      const char* uri;
      const char* moid;
      const char* doPath;
      const char* method;
      bool nalva;
   };
   // Without a moid, doPath and method are dropped. The nalva key counts by its presence, so
   // nalva=0 switches the view on as well. Percent codes are decoded, a repeated moid takes the
   // last value, an empty doPath equals none, and the path before the question mark has no
   // influence.
   const Case cases[] = {
       {"/mobkel", "", "", "", false},
       {"/mobkel/?doPath=a&method=b", "", "", "", false},
       {"/mobkel/?moid=x&nalva", "x", "", "", true},
       {"/mobkel/?nalva=0", "", "", "", true},
       {"/mobkel/?moid=ha%2Dhost", "ha-host", "", "", false},
       {"/mobkel/?moid=a+b&moid=c", "c", "", "", false},
       {"/mobkel/?moid=x&doPath=p.q&method=m", "x", "p.q", "m", false},
       {"/?moid=x&doPath=", "x", "", "", false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.uri);
      const Ostra::DebugBrowseUrl url = DebugBrowseAdapterImpl::ParseUrl(c.uri);
      EXPECT_EQ(url.moid, c.moid);
      EXPECT_EQ(url.doPath, c.doPath);
      EXPECT_EQ(url.method, c.method);
      EXPECT_EQ(url.nalvaView, c.nalva);
   }
}

// The InvalidArgument's property, or the fault's type name, or "" when the arguments built.
std::string Outcome(const char* method, const DebugBrowseAdapterImpl::FormValues& form,
                    std::vector<Ref<Ostra::Any>>& arguments) {
   try {
      // The arguments are meaningful to a caller only when the outcome is the empty string.
      DebugBrowseAdapterImpl::BuildArguments(Method(method).Get(), form,
                                             Ostra::GetVersion(kVersion), arguments);
      return "";
   } catch (const Ostra::MethodFault::Exception& e) {
      // The cast gives null for a fault of another kind. That one, and an InvalidArgument that
      // names no property, is reported by its type name below.
      auto* invalid = dynamic_cast<Ostra::Fault::InvalidArgument*>(e.GetFault());
      if (invalid != nullptr && invalid->GetInvalidProperty().IsSet()) {
         return "InvalidArgument:" + invalid->GetInvalidProperty().GetValue().GetText();
      }
      return e.GetFault()->GetType()->GetName();
   } catch (const Pelion::Exception& e) {
      // The prefix keeps the result from being empty even when the exception has no text, so a
      // failure cannot pass for success.
      return std::string("exception:") + e.what();
   }
}

TEST(DebugBrowseArguments, RequiredEmptyOrMalformedTextIsRefused) {
   const std::string spec = "<spec><label>l</label></spec>";
   struct Case {
      DebugBrowseAdapterImpl::FormValues form;
      const char* outcome;
   };
   // A missing count and an empty one are refused alike. The other refusals are an angle bracket
   // in a number, plain text for a data object and XML that is not closed; the outcome names the
   // parameter at fault each time. The last case is complete and builds.
   const Case cases[] = {
       {{{"spec", spec}}, "InvalidArgument:count"},
       {{{"count", ""}, {"spec", spec}}, "InvalidArgument:count"},
       {{{"count", "4"}}, "InvalidArgument:spec"},
       {{{"count", "< 4"}, {"spec", spec}}, "InvalidArgument:count"},
       {{{"count", "4"}, {"spec", "just text"}}, "InvalidArgument:spec"},
       {{{"count", "4"}, {"spec", "<spec><label>"}}, "InvalidArgument:spec"},
       {{{"count", "4"}, {"spec", spec}}, ""},
   };
   for (const Case& c : cases) {
      std::vector<Ref<Ostra::Any>> arguments;
      const std::string outcome = Outcome("apply", c.form, arguments);
      SCOPED_TRACE(outcome);
      EXPECT_EQ(outcome, c.outcome);
      if (outcome.empty()) {
         // One argument for each parameter, in the order of declaration: count, then spec. An
         // ASSERT, because the next lines index into the vector.
         ASSERT_EQ(arguments.size(), 2u);
         EXPECT_EQ(static_cast<Ostra::Primitive<int>*>(arguments[0].Get())->GetValue(), 4);
         EXPECT_EQ(static_cast<Browsetest::Spec*>(arguments[1].Get())->GetLabel(), "l");
      }
   }
   // Letters for an int are the reader's own refusal, not a crash.
   std::vector<Ref<Ostra::Any>> arguments;
   // Checks just that the text is refused, not in which way, so the reader may choose its own
   // fault or exception.
   EXPECT_NE(Outcome("apply", {{"count", "abc"}, {"spec", spec}}, arguments), "");
}

TEST(DebugBrowseArguments, EmptyOptionalArraysAreEmptyNotUnset) {
   std::vector<Ref<Ostra::Any>> arguments;
   ASSERT_EQ(Outcome("touch", {}, arguments), "");
   // An empty form still fills a place for each parameter: mode, labels and spec.
   ASSERT_EQ(arguments.size(), 3u);
   EXPECT_FALSE(arguments[0]);
   // The array is the exception among the optional parameters: it is there with no elements, while
   // mode and spec are null.
   ASSERT_TRUE(arguments[1]);
   EXPECT_EQ(static_cast<Ostra::Collection*>(arguments[1].Get())->GetLength(), 0u);
   EXPECT_FALSE(arguments[2]);
   // The same vector is used again, so this also shows that a second call replaces the earlier
   // arguments instead of adding to them. An array is submitted as repeated elements named after
   // the parameter, with no element around them.
   ASSERT_EQ(Outcome("touch",
                     {{"mode", "second"}, {"labels", "<labels>a</labels><labels>b</labels>"}},
                     arguments),
             "");
   EXPECT_EQ(static_cast<Ostra::Array<std::string>*>(arguments[1].Get())->GetElements(),
             (std::vector<std::string>{"a", "b"}));
}

} // namespace
