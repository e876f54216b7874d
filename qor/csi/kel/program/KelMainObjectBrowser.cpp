// The kel program's maker of the debug object browser.
#include "qor/csi/kel/program/KelMainObjectBrowser.h"

#include "ostra/debugBrowse/DebugBrowseAdapter.h"
#include "qor/csi/kel/service/KelAccessChecker.h"
#include "qor/csi/kel/service/KelMob.h"
#include "qor/csi/kel/service/KelObjectBrowser.h"
#include "qor/csi/kel/service/KelService.h"

// Only hands over the maker. The adapter is built when the SOAP layer calls the lambda, with the
// logger, socket and roots that the settings then hold.
void Kel_RegisterObjectBrowser() {
   Csi::SetObjectBrowserMaker(
       [](const Csi::ObjectBrowserSettings& settings, Pelion::Ref<Pelion::Object>& out) {
          Pelion::Ref<Ostra::DebugBrowseAdapter> adapter;
          Ostra::CreateDebugBrowseAdapter(settings.logger.Get(), settings.adapterServer.Get(),
                                          settings.socket.Get(), settings.version,
                                          settings.homePath, adapter);
          // Init passes the roots, the login pair, the object lookup and the privilege check
          // before Start, so the adapter has them all when it begins to work.
          adapter->Init(settings.roots, Kel_MobLogin, Kel_MobLogout, KelMobResolveObject,
                        KelAccessChecker::IsPrivilegedSession);
          adapter->Start();
          out = adapter;
       });
}
