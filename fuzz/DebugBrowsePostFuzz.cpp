// Fuzz driver: the debug browser's URL parser and the arguments of a method form. The input is
// a query, a NUL byte and a form body; the body's fields become the arguments of each method of
// the test object, which either builds one argument per parameter or refuses with a fault or a
// core exception. The method page is written with the submitted fields refilled.
#include "fuzz/FuzzSupport.h"
#include "gen/browsetest/Shelf.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/debugBrowse/DebugBrowseAdapterImpl.h"
#include "ostra/debugBrowse/DebugBrowseMethodPage.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "pelion/http/HttpText.h"
#include "pelion/http/SessionImpl.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

Ostra::ManagedObjectType* FuzzShelfType() {
   static const bool started = (Ostra::InitTypes(), true);
   (void)started;
   return static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Browsetest::Shelf>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   Ostra::ManagedObjectType* type = FuzzShelfType();
   const Ostra::Version* version = Ostra::GetVersion("browsetest.version.v1");
   const char* bytes = reinterpret_cast<const char*>(data);
   const void* nul = std::memchr(bytes, 0, size);
   const size_t split = nul != nullptr ? static_cast<const char*>(nul) - bytes : size;
   const std::string query(bytes, split);
   const std::string body = split < size ? std::string(bytes + split + 1, size - split - 1) : "";

   const Ostra::DebugBrowseUrl url = Ostra::DebugBrowseAdapterImpl::ParseUrl("/mobkel/?" + query);

   Ostra::DebugBrowseAdapterImpl::FormValues form;
   Pelion::Http::ParseQueryString(body, form);
   Pelion::Ref<Pelion::Session> session(
       new Pelion::SessionImpl("fuzz-nonce", Pelion::Service::GetDefaultLogger()));
   Pelion::Ref<Ostra::DebugBrowseRenderer> renderer(new Ostra::DebugBrowseRenderer(
       url.nalvaView, false, version, nullptr, Pelion::Service::GetDefaultLogger(), session.Get(),
       "/mobkel"));
   Pelion::Ref<Ostra::MoRef> object = Ostra::MoRef::Create(type, url.moid);
   std::vector<Ostra::ManagedMethod*> methods;
   type->GetMethods(methods, true);
   for (Ostra::ManagedMethod* method : methods) {
      std::vector<Pelion::Ref<Ostra::Any>> arguments;
      try {
         Ostra::DebugBrowseAdapterImpl::BuildArguments(method, form, version, arguments);
         KelFuzz::Check(arguments.size() == method->GetParameters().size(),
                        "one argument per parameter");
      } catch (const Ostra::MethodFault::Exception& e) {
         KelFuzz::Check(e.GetFault() != nullptr, "a refusal carries its fault");
      } catch (const Pelion::Exception&) {
      }
      Pelion::Ref<Pelion::StringWriter> page = Pelion::NewStringWriter();
      Ostra::WriteMethodPage(*renderer, object.Get(), method, nullptr, page.Get(), &form);
      KelFuzz::Check(page->GetString().find("<input name=\"zembla-session-nonce\"") !=
                         std::string::npos,
                     "the form carries its nonce");
   }
   return 0;
}
