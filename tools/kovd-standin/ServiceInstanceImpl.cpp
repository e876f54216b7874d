// The service content.
#include "tools/kovd-standin/ServiceInstanceImpl.h"

#include "gen/tovan/ServiceInstanceContent.h"

namespace KovdStandin {

// Fills the content object once, from the references given at construction, and hands that same
// object to each caller that retrieves it. The references must therefore be known before the entry
// object is made, since nothing here sets them later.
ServiceInstanceImpl::ServiceInstanceImpl(Ostra::MoRef* rootFolder, Ostra::MoRef* propertyCollector,
                                         Ostra::MoRef* sessionManager, Ostra::MoRef* perfManager,
                                         Ostra::MoRef* taskManager)
    : ServedObject("ServiceInstance"), content(new Tovan::ServiceInstanceContent()) {
   content->SetRootFolder(rootFolder);
   content->SetPropertyCollector(propertyCollector);
   content->SetSessionManager(sessionManager);
   content->SetPerfManager(perfManager);
   content->SetTaskManager(taskManager);
}

void ServiceInstanceImpl::RetrieveServiceContent(
    Pelion::Ref<Tovan::ServiceInstanceContent>& returned) {
   returned = content;
}

} // namespace KovdStandin
