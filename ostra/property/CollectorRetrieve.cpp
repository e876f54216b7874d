// The collector's retrieve operations: one answer, or pages continued by token.
#include "gen/nalva/query/Query.h"
#include "ostra/Activation.h"
#include "ostra/Version.h"
#include "ostra/property/CollectorFaults.h"
#include "ostra/property/CollectorLimits.h"
#include "ostra/property/CollectorVersion.h"
#include "ostra/property/CurrentActivation.h"
#include "ostra/property/PropertyCollectorImpl.h"
#include "ostra/property/PropertyFetch.h"
#include "ostra/property/PropertyLog.h"
#include "pelion/core/MutexLocker.h"

namespace Ostra::PropertyCollectorInt {

namespace {

// Old clients sent retrievals whose every spec skips; they meant the start objects too.
bool IsLegacyClient(const Version* version) {
   // A caller without a version is not treated as an old client, so its skip rules stand.
   if (version == nullptr) {
      return false;
   }
   const Version* legacy = FindVersion("tovan25", "4.0");
   return legacy != nullptr && legacy->IsCompatible(version);
}

} // namespace

// A null set is accepted. The specs are checked from last to first, so a fault in a later spec is
// raised before one in an earlier spec.
void PropertyCollectorImpl::ValidateSpecs(DataArray<Core::PropertyCollector::FilterSpec>* specSet) {
   if (specSet == nullptr) {
      return;
   }
   const auto& specs = specSet->GetElements();
   for (auto it = specs.rbegin(); it != specs.rend(); ++it) {
      ValidateFilterSpec(static_cast<Core::PropertyCollector::FilterSpec*>(it->Get()));
   }
}

void PropertyCollectorImpl::CompileSpecs(DataArray<Core::PropertyCollector::FilterSpec>* specSet,
                                         bool ignoreSkip, Pelion::Ref<CompiledSpecs>& out) {
   // A missing set is compiled as an empty one, so the graph gets a real array in either case.
   Pelion::Ref<DataArray<Core::PropertyCollector::FilterSpec>> specs(specSet);
   if (!specs) {
      specs = new DataArray<Core::PropertyCollector::FilterSpec>();
   }
   graph->Compile(GetCallerVersion(), specs.Get(), ignoreSkip, out);
}

void PropertyCollectorImpl::RetrieveContents(
    DataArray<Core::PropertyCollector::FilterSpec>* specSet,
    Pelion::Ref<DataArray<Core::PropertyCollector::ObjectContent>>& returned) {
   ValidateSpecs(specSet);
   Pelion::Ref<CompiledSpecs> rules;
   CompileSpecs(specSet, false, rules);
   // The specs are compiled a second time with skip ignored, and only for old clients; for others
   // a set that skips everything keeps that meaning.
   if (rules->AllSkipped() && IsLegacyClient(GetCallerVersion())) {
      LogAt(GetCollectorLogger(), Pelion::Service::kLogWarning,
            "Ignoring skip rules for broken legacy RetrieveContents call.");
      CompileSpecs(specSet, true, rules);
   }
   Pelion::Ref<ContentsPager> retriever;
   // With -1 the first page holds everything, so the result of Retrieve() needs no check and no
   // token is needed.
   graph->CreatePager(adapter.Get(), rules.Get(), -1, retriever);
   retriever->Retrieve(returned);
}

void PropertyCollectorImpl::RetrievePropertiesEx(
    DataArray<Core::PropertyCollector::FilterSpec>* specSet,
    Core::PropertyCollector::RetrieveOptions* options,
    Pelion::Ref<Core::PropertyCollector::RetrieveResult>& returned) {
   // -1 stands for no maximum named by the client. An explicit value must be at least 1, and it is
   // checked before any spec is looked at.
   int64_t maxObjects = -1;
   if (options != nullptr && options->GetMaxObjects().IsSet()) {
      if (*options->GetMaxObjects() <= 0) {
         ThrowInvalidArgument("options.maxObjects");
      }
      maxObjects = *options->GetMaxObjects();
   }
   maxObjects = CapByLimit(maxObjects, GetCollectorLimits().GetMaxObjects());
   ValidateSpecs(specSet);
   Pelion::Ref<CompiledSpecs> rules;
   CompileSpecs(specSet, false, rules);
   Pelion::Ref<ContentsPager> retriever;
   graph->CreatePager(adapter.Get(), rules.Get(), static_cast<int32_t>(maxObjects), retriever);
   RetrievePage(retriever.Get(), returned);
}

void PropertyCollectorImpl::ContinueRetrievePropertiesEx(
    const std::string& token, Pelion::Ref<Core::PropertyCollector::RetrieveResult>& returned) {
   Pelion::Ref<ContentsPager> retriever;
   // Taking the pager removes its token, so each token serves one call. If more remains,
   // RetrievePage registers the pager again under a new token.
   TakeRetriever(token, retriever);
   RetrievePage(retriever.Get(), returned);
}

void PropertyCollectorImpl::CancelRetrievePropertiesEx(const std::string& token) {
   Pelion::Ref<ContentsPager> retriever;
   // Cancelling is just taking: the reference is dropped when this function returns, after the
   // mutex has been released.
   TakeRetriever(token, retriever);
}

void PropertyCollectorImpl::RetrievePage(
    ContentsPager* retriever, Pelion::Ref<Core::PropertyCollector::RetrieveResult>& out) {
   Pelion::Ref<DataArray<Core::PropertyCollector::ObjectContent>> objects;
   bool complete = retriever->Retrieve(objects);
   // An empty page is answered with a null result, which has no place for a token, so the pager is
   // not registered.
   if (!objects || objects->GetElements().empty()) {
      out = nullptr;
      return;
   }
   Pelion::Ref<Core::PropertyCollector::RetrieveResult> result(
       new Core::PropertyCollector::RetrieveResult());
   result->SetObjects(objects.Get());
   // A token is given out only while something is left, so its absence tells the client that it
   // has the last page.
   if (!complete) {
      result->SetToken(RegisterRetriever(retriever));
   }
   out = result;
}

std::string PropertyCollectorImpl::RegisterRetriever(ContentsPager* retriever) {
   Pelion::System::MutexLocker hold(*mutex);
   // The number is read and advanced under the mutex, so two retrievals cannot get the same token:
   // after "7" comes "8".
   std::string token = std::to_string(nextToken);
   ++nextToken;
   retrievers.emplace(token, retriever);
   return token;
}

void PropertyCollectorImpl::TakeRetriever(const std::string& token,
                                          Pelion::Ref<ContentsPager>& out) {
   Pelion::System::MutexLocker hold(*mutex);
   // Lookup and removal share one lock, so of two calls with the same token one gets the pager and
   // the other the fault.
   auto found = retrievers.find(token);
   if (found == retrievers.end()) {
      ThrowInvalidArgument("token");
   }
   // The reference is copied before the erase, which may otherwise drop the last one and destroy
   // the pager.
   out = found->second;
   retrievers.erase(found);
}

} // namespace Ostra::PropertyCollectorInt
