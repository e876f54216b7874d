// What the health-monitor tests give the states: settings they can change and a recorder of
// the HA events the states raise.
#pragma once

#include "ostra/Primitive.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "qor/csi/kel/policies/vmOperations/HaEventPoster.h"
#include "qor/csi/kel/policies/vmOperations/VmMonitoringConfigProvider.h"
#include "qor/csi/kel/policies/vmOperations/VmcpConfigProvider.h"

#include <memory>
#include <string>
#include <vector>

namespace PolicyTest {

using namespace Csi::Policies::VmOperations;

class FakeVmMonitoringConfig : public VmMonitoringConfigProvider {
public:
   void GetVmMonitoringSettings(const std::string&,
                                std::shared_ptr<VmMonitoringSettings>& out) override {
      // Each caller gets a copy of the settings as they are now. A test can change them midway and
      // the next call sees the change, while copies handed out earlier keep their values.
      out = std::make_shared<VmMonitoringSettings>(settings);
   }
   int32_t GetIoStatsSamplingInterval() override { return 10; }
   int32_t GetIoStatsInterval() override { return 120; }
   bool IsVmOrAppMonitoringEnabled() override { return true; }

   // Left at the defaults of the type, with which the heartbeat tests see a reset after more than
   // 30 s of red and a limit of 3 resets. The window test changes maxFailureWindow here while the
   // table is running.
   VmMonitoringSettings settings;
};

class FakeVmcpConfig : public VmcpConfigProvider {
public:
   // Storage protection starts switched on: "restartConservative" is not "disabled", so
   // IsAPDTerminateEnabled answers true for these settings.
   FakeVmcpConfig() {
      settings->SetVmStorageProtectionForAPD("restartConservative");
      settings->SetVmTerminateDelayForAPDSec(10);
      settings->SetVmReactionOnAPDCleared("reset");
   }
   void GetVmcpSettings(const std::string&,
                        Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings>& out) override {
      // A clone, so a state that keeps its settings is not affected when a test edits the fake's
      // own.
      out = settings->Clone();
   }
   bool IsVmcpEnabled() override { return true; }
   bool IsAPDActionEnabled(const std::string&,
                           const Tovan::Cluster::VmComponentProtectionSettings&) override {
      return true;
   }
   // Judges the settings passed in, not the fake's own. An unset value counts as off, and testing
   // IsSet first keeps GetValue from being called on it.
   bool IsAPDTerminateEnabled(const std::string&,
                              const Tovan::Cluster::VmComponentProtectionSettings& s) override {
      return s.GetVmStorageProtectionForAPD().IsSet() &&
             s.GetVmStorageProtectionForAPD().GetValue() != "disabled";
   }
   bool IsPDLTerminateEnabled(const std::string&,
                              const Tovan::Cluster::VmComponentProtectionSettings&) override {
      return true;
   }
   // This and the limits below are read from public fields at the time of the call, so a test can
   // change them at any point.
   int32_t GetMaxTerminates() const override { return maxTerminates; }
   int32_t GetTerminateRetryIntervalSec() const override { return terminateRetryIntervalSec; }
   int32_t GetMaxResets() const override { return maxResets; }
   int32_t GetReservationRequestRetryIntervalSec() const override {
      return reservationRequestRetryIntervalSec;
   }

   Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings> settings{
       new Tovan::Cluster::VmComponentProtectionSettings()};
   int32_t maxTerminates = 3;
   int32_t terminateRetryIntervalSec = 30;
   int32_t maxResets = 3;
   int32_t reservationRequestRetryIntervalSec = 180;
};

// Each event as "vm id severity" plus " key=value" for its argument.
class RecordingHaEvents : public HaEventPoster {
public:
   // Installs itself as the poster for as long as it lives and puts the former one back at the
   // end. Nested recorders therefore have to end in reverse order. The events list is declared
   // before previous, so it is ready by the time the poster is swapped.
   RecordingHaEvents() : previous(SetHaEventPoster(this)) {}
   ~RecordingHaEvents() { SetHaEventPoster(previous); }
   // A copy would put the former poster back a second time, when its own life ends.
   RecordingHaEvents(const RecordingHaEvents&) = delete;
   RecordingHaEvents& operator=(const RecordingHaEvents&) = delete;

   // An event "e1" of severity "info" for "vm1" with an argument n of 3 becomes "vm1 e1 info n=3".
   // Without arguments the text ends after the severity.
   void PostHaEvent(const std::string& vmId, const std::string& eventTypeId,
                    const std::string& severity,
                    Ostra::DataArray<Ostra::KeyAnyValue>* arguments) override {
      std::string text = vmId + " " + eventTypeId + " " + severity;
      if (arguments != nullptr) {
         for (const auto& element : arguments->GetElements()) {
            const auto* argument = static_cast<const Ostra::KeyAnyValue*>(element.Get());
            text += " " + argument->GetKey() + "=" + ValueText(argument->GetValue());
         }
      }
      events.push_back(text);
   }

   std::vector<std::string> events;

private:
   // Covers integers and strings. Other types, and a null value, which dynamic_cast passes through
   // as null, give "?".
   static std::string ValueText(const Ostra::Any* value) {
      if (const auto* number = dynamic_cast<const Ostra::Primitive<int32_t>*>(value)) {
         return std::to_string(number->GetValue());
      }
      if (const auto* text = dynamic_cast<const Ostra::Primitive<std::string>*>(value)) {
         return text->GetValue();
      }
      return "?";
   }

   HaEventPoster* const previous;
};

} // namespace PolicyTest
