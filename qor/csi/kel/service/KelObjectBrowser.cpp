// The holder of the debug browser's maker.
#include "qor/csi/kel/service/KelObjectBrowser.h"

#include <utility>

namespace Csi {

namespace {

ObjectBrowserMaker& ObjectBrowserMakerSlot() {
   static ObjectBrowserMaker maker;
   return maker;
}

} // namespace

void SetObjectBrowserMaker(ObjectBrowserMaker maker) {
   ObjectBrowserMakerSlot() = std::move(maker);
}

const ObjectBrowserMaker& GetObjectBrowserMaker() {
   return ObjectBrowserMakerSlot();
}

} // namespace Csi
