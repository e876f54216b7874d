// The holder of the debug browser's maker.
#include "qor/csi/kel/service/KelObjectBrowser.h"

#include <utility>

namespace Csi {

namespace {

ObjectBrowserMaker& Maker() {
   static ObjectBrowserMaker maker;
   return maker;
}

} // namespace

void SetObjectBrowserMaker(ObjectBrowserMaker maker) {
   Maker() = std::move(maker);
}

const ObjectBrowserMaker& GetObjectBrowserMaker() {
   return Maker();
}

} // namespace Csi
