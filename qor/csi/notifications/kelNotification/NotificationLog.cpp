// What the notification templates log through.
#include "qor/csi/notifications/kelNotification/NotificationLog.h"

#include "pelion/core/StringWriter.h"
#include "qor/common/QorLoggers.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"

namespace Csi::Notifications {

// Supplies the logger and the readable type names that the notification templates log with. The
// logger is looked up once, since C++ initialises a static local a single time even when threads
// race.
Pelion::Service::Logger* GetLogger() {
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("Notifications");
   return logger;
}

std::string GetTypeName(const std::type_info& type) {
   Pelion::Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   WriteDemangledName(*writer, type.name());
   return writer->GetString();
}

} // namespace Csi::Notifications
