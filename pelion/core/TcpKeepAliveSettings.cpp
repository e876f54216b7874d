// The two process-wide keep-alive records.
#include "pelion/core/TcpKeepAliveSettings.h"

#include <mutex>

namespace Pelion::System {

namespace {

// A record copied in and out under its lock: a few words, taken once per connection.
class KeepAliveRecord {
public:
   TcpKeepAliveSettings Get() {
      std::lock_guard<std::mutex> hold(lock);
      return settings;
   }
   void Set(const TcpKeepAliveSettings& value) {
      std::lock_guard<std::mutex> hold(lock);
      settings = value;
   }

private:
   std::mutex lock;
   TcpKeepAliveSettings settings;
};

// Ready before any static initialiser could connect.
constinit KeepAliveRecord clientRecord;
constinit KeepAliveRecord serverRecord;

} // namespace

TcpKeepAliveSettings GetClientKeepAliveSettings() {
   return clientRecord.Get();
}

TcpKeepAliveSettings GetServerKeepAliveSettings() {
   return serverRecord.Get();
}

void SetClientKeepAliveSettings(const TcpKeepAliveSettings& settings) {
   clientRecord.Set(settings);
}

void SetServerKeepAliveSettings(const TcpKeepAliveSettings& settings) {
   serverRecord.Set(settings);
}

} // namespace Pelion::System
