// Fuzz driver: the VM monitor fed with host-agent update batches whose values may be null or
// of any type. Each line is "<kind> <vm> <path> <type> [<text>]", kind "+" enter, "~" modify,
// "-" leave; a blank line ends a batch. Types: n null, b bool, i int, l long, d double,
// s string, p power state, f FT state, c connection state, t tools status, h status, R runtime,
// C configuration (text: "|"-separated FT paths), A string array, U usage (datastore ids),
// G guest (text: app heartbeat), Q question. A batch either queues at most one list of each
// record kind, every record naming a VM, or refuses a value of the wrong type and leaves the
// VMs it would have added unknown.
#include "fuzz/FuzzSupport.h"
#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/Change/Op.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate/Kind.h"
#include "gen/tovan/Datastore.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/VirtualMachine/ConnectionState.h"
#include "gen/tovan/VirtualMachine/FaultToleranceState.h"
#include "gen/tovan/VirtualMachine/PowerState.h"
#include "gen/tovan/vm/ConfigInfo/Files.h"
#include "gen/tovan/vm/GuestInfo.h"
#include "gen/tovan/vm/QuestionInfo.h"
#include "gen/tovan/vm/StorageInfo/UsageOnDatastore.h"
#include "gen/tovan/vm/VirtualHardware.h"
#include "gen/tovan/vm/device/VirtualDevice/FileBackingInfo.h"
#include "gen/tovan/vm/device/VirtualDisk.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "pelion/core/StringWriter.h"
#include "pelion/main/XmlConfig.h"
#include "qor/common/QorConfig.h"
#include "qor/csi/kel/inventory/HalVmMonitor.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

using Pelion::Ref;
namespace PC = Ostra::Core;
using Tovan::VirtualMachine;

// "a|b" gives "a" and "b", and "a||b" keeps the empty part in the middle. Empty text gives no
// parts at all, and a trailing "|" adds none: "a|" is just "a".
std::vector<std::string> Split(const std::string& text) {
   std::vector<std::string> parts;
   std::istringstream in(text);
   std::string part;
   while (std::getline(in, part, '|')) {
      parts.push_back(part);
   }
   return parts;
}

// The type must be a managed object type, because the checked cast is applied to whatever is
// passed.
Ref<Ostra::MoRef> Reference(Ostra::Type* type, const std::string& id) {
   return Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(type), id);
}

// Builds the smallest configuration the driver uses: a path and one disk whose file backing refers
// to datastore "ds-1". Both the reader below and the 'C' values start from it, so a change here
// affects fetched and pushed configurations alike.
Ref<Tovan::Vm::ConfigInfo> ConfigAt(const std::string& dsPath) {
   Ref<Tovan::Vm::ConfigInfo> config(new Tovan::Vm::ConfigInfo());
   Ref<Tovan::Vm::ConfigInfo::Files> files(new Tovan::Vm::ConfigInfo::Files());
   files->SetVmPathName(dsPath);
   config->SetFiles(files.Get());
   Ref<Tovan::Vm::VirtualHardware> hardware(new Tovan::Vm::VirtualHardware());
   Ref<Tovan::Vm::Device::VirtualDisk> disk(new Tovan::Vm::Device::VirtualDisk());
   Ref<Tovan::Vm::Device::VirtualDevice::FileBackingInfo> backing(
       new Tovan::Vm::Device::VirtualDevice::FileBackingInfo());
   backing->SetDatastore(Reference(Ostra::GetType<Tovan::Datastore>(), "ds-1").Get());
   disk->SetBacking(backing.Get());
   Ref<Csi::HalVmMonitor::DeviceList> devices(new Csi::HalVmMonitor::DeviceList());
   devices->Append(disk.Get());
   hardware->SetDevice(devices.Get());
   config->SetHardware(hardware.Get());
   return config;
}

// Every VM is "[ds1] <id>/<id>.cfg", powered on, and cached; the id "bad" cannot be read.
class FuzzVmReader : public Csi::HalVmMonitor::VmReader {
public:
   Ref<Tovan::Vm::ConfigInfo> GetConfig(const std::string& moId) override {
      return ConfigAt("[ds1] " + moId + "/" + moId + ".cfg");
   }
   // Only this call fails for "bad"; GetConfig still answers for that id. The exception is a plain
   // one, not the type mismatch that Run accepts, so it would end the run if Notify let it
   // through.
   Ref<Tovan::Vm::ConfigInfo> FetchConfig(const std::string& moId) override {
      if (moId == "bad") {
         throw Pelion::Exception("unreadable");
      }
      return GetConfig(moId);
   }
   Ref<Tovan::Vm::RuntimeInfo> GetRuntime(const std::string&) override {
      Ref<Tovan::Vm::RuntimeInfo> runtime(new Tovan::Vm::RuntimeInfo());
      runtime->SetPowerState(VirtualMachine::PowerState::poweredOn);
      return runtime;
   }
   Ref<Tovan::Vm::Summary> GetSummary(const std::string&) override { return nullptr; }
   Ref<Tovan::Vm::StorageInfo> GetStorage(const std::string&) override { return nullptr; }
   // Leaves the caller's status as it was passed in.
   void GetHeartbeatStatus(const std::string&, HeartbeatStatus&) override {}
   void QueryStaticMemOverhead(Tovan::Vm::ConfigInfo*, Pelion::Optional<int64_t>& out) override {
      out = int64_t(1);
   }
};

// T decides the boxed type, not just the value. That is why Value names long long and double
// explicitly: Number returns int32_t, and without them each would be boxed as an int.
template <typename T> Ref<Ostra::Any> Box(T value) {
   return Ref<Ostra::Any>(new Ostra::Primitive<T>(value));
}

// Takes any text and never fails: a character that is not a digit counts as 0, and only the last
// five digits stay. "12a" gives 120, "-5" gives 5 and "123456" gives 23456. The remainder is taken
// at every step, so the value stays below 1000000 before it and cannot overflow; it is never
// negative either, which the enum casts in Value rely on.
int32_t Number(const std::string& text) {
   int32_t value = 0;
   for (char c : text) {
      value = value * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
      value %= 100000;
   }
   return value;
}

// The type letter alone decides what is built; whether it suits the property path is not checked,
// so mismatched values reach the monitor on purpose of the test. 'n' and unknown letters end in
// the default and give null.
Ref<Ostra::Any> Value(char type, const std::string& text) {
   switch (type) {
   case 'b':
      return Ostra::GetBoxedBool(text == "1");
   case 'i':
      return Box<int32_t>(Number(text));
   case 'l':
      return Box<long long>(Number(text));
   case 'd':
      return Box<double>(Number(text));
   case 's':
      return Box<std::string>(text);
   case 'p':
      // The remainder keeps the cast within 0 to 2 for any text; "7" gives 1. The enum cases below
      // do the same with their own bounds.
      return Box(static_cast<VirtualMachine::PowerState>(Number(text) % 3));
   case 'f':
      return Box(static_cast<VirtualMachine::FaultToleranceState>(Number(text) % 6));
   case 'c':
      return Box(static_cast<VirtualMachine::ConnectionState>(Number(text) % 5));
   case 't':
      return Box(static_cast<Tovan::Vm::GuestInfo::ToolsStatus>(Number(text) % 4));
   case 'h':
      return Box(static_cast<Tovan::ManagedEntity::Status>(Number(text) % 4));
   case 'R': {
      Ref<Tovan::Vm::RuntimeInfo> runtime(new Tovan::Vm::RuntimeInfo());
      runtime->SetPowerState(static_cast<VirtualMachine::PowerState>(Number(text) % 3));
      return runtime;
   }
   case 'C': {
      Ref<Tovan::Vm::ConfigInfo> config = ConfigAt("[ds1] x/x.cfg");
      Ref<Tovan::Vm::FaultToleranceConfigInfo> ft(new Tovan::Vm::FaultToleranceConfigInfo());
      Ref<Ostra::Array<std::string>> paths(new Ostra::Array<std::string>());
      paths->GetElements() = Split(text);
      ft->SetConfigPaths(paths.Get());
      // The same text serves as paths and as role. "p2|q" gives the paths "p2" and "q", while
      // Number reads it as 200, so the role is 200 % 3 = 2.
      ft->SetRole(Number(text) % 3);
      config->SetFtInfo(ft.Get());
      return config;
   }
   case 'A': {
      Ref<Ostra::Array<std::string>> array(new Ostra::Array<std::string>());
      array->GetElements() = Split(text);
      return array;
   }
   case 'U': {
      Ref<Ostra::DataArray<Tovan::Vm::StorageInfo::UsageOnDatastore>> usages(
          new Ostra::DataArray<Tovan::Vm::StorageInfo::UsageOnDatastore>());
      for (const std::string& id : Split(text)) {
         Ref<Tovan::Vm::StorageInfo::UsageOnDatastore> usage(
             new Tovan::Vm::StorageInfo::UsageOnDatastore());
         // "-" leaves the datastore unset, so the monitor also meets a usage entry that refers to
         // none. "ds-1|-" gives one entry of each sort.
         if (id != "-") {
            usage->SetDatastore(Reference(Ostra::GetType<Tovan::Datastore>(), id).Get());
         }
         usages->Append(usage.Get());
      }
      return usages;
   }
   case 'G': {
      Ref<Tovan::Vm::GuestInfo> guest(new Tovan::Vm::GuestInfo());
      guest->SetAppHeartbeatStatus(text);
      return guest;
   }
   case 'Q': {
      Ref<Tovan::Vm::QuestionInfo> question(new Tovan::Vm::QuestionInfo());
      question->SetId(text);
      return question;
   }
   default:
      return nullptr;
   }
}

// Counts calls to the posting callbacks, not the records in them: a list of five state changes
// adds one to states.
struct Posted {
   int states = 0;
   int heartbeats = 0;
   int applications = 0;
};

// Global because the monitor's callbacks outlive any single batch; Run resets it before each
// Notify.
Posted posted;

// Builds the monitor on the first call and returns the same one afterwards. The objects behind it
// are never freed, so the references and callbacks it holds stay valid for the whole process.
// Types are started and the configuration is set before either monitor is constructed.
Csi::HalVmMonitor& Monitor() {
   static Csi::HalVmMonitor* const monitor = [] {
      Ostra::InitTypes();
      Csi::Inventory::InventoryLogger()->level = Pelion::Service::kLogError;
      // The configuration is created from a pointer to this string, so the string is kept alive
      // along with it.
      static std::string* text = new std::string("<ConfigRoot/>");
      static Ref<Pelion::Service::Config>* config = new Ref<Pelion::Service::Config>();
      Pelion::Service::CreateXmlConfigFromString(text, *config);
      (*config)->Load();
      QorConfig::SetConfig(config->Get());
      auto* datastores = new Csi::HalDsMonitor(
          nullptr, [](const Csi::HalDsMonitor::Changes&) {}, false);
      datastores->IncRef();
      // "ds1" is the datastore name used in every path that ConfigAt is given here, so those paths
      // have a URL to match.
      datastores->UpdateDatastoreUrls({{"ds1", "/orfs/volumes/ds1"}, {"ds2", "/orfs/volumes/ds2"}});
      Csi::HalVmMonitor::InventorySide side;
      side.postStateChanges = [](const Csi::HalVmMonitor::StateChanges& changes) {
         ++posted.states;
         for (const auto& change : changes) {
            KelFuzz::Check(!change->id.empty(), "a state record names its VM");
         }
      };
      side.postHeartbeatChanges = [](const Csi::HalVmMonitor::HeartbeatChanges& changes) {
         ++posted.heartbeats;
         for (const auto& change : changes) {
            KelFuzz::Check(!change->id.empty(), "a heartbeat record names its VM");
         }
      };
      side.postAppChanges = [](const Csi::HalVmMonitor::AppChanges&) { ++posted.applications; };
      side.postInterrupt = [](const Ref<Csi::Notifications::ExecutionInterrupt>&) {};
      side.getVm = [](const std::string& path, Ref<Csi::Inventory::Vm>& out) {
         // The input controls this lookup through VM ids: an id containing "stored" puts that word
         // into the path FuzzVmReader builds. Other paths are reported as not found.
         if (path.find("stored") == std::string::npos) {
            return false;
         }
         out = new Csi::Inventory::Vm(path);
         return true;
      };
      static FuzzVmReader* reader = new FuzzVmReader();
      auto* made = new Csi::HalVmMonitor(reader, datastores, side);
      made->IncRef();
      return made;
   }();
   return *monitor;
}

// Counts the places in the dump where a line starts with a tab, so it depends on the layout Dump
// writes. Run only compares two such counts, which makes a fixed number of extra indented lines
// harmless.
size_t KnownVms(Csi::HalVmMonitor& monitor) {
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   monitor.Dump(*writer, 0);
   const std::string& text = writer->GetString();
   size_t count = 0;
   for (size_t at = text.find("\n\t"); at != std::string::npos; at = text.find("\n\t", at + 1)) {
      ++count;
   }
   return count;
}

// Turns the lines into one update batch, hands it to the monitor and checks what was posted. No
// lines means an empty batch, which is still delivered.
void Run(Csi::HalVmMonitor& monitor, const std::vector<std::string>& lines) {
   Csi::ObjectUpdates batch(new Ostra::DataArray<PC::PropertyCollector::ObjectUpdate>());
   for (const std::string& line : lines) {
      std::istringstream fields(line);
      // Fields missing from a short line stay empty: without a path the update gets no change, and
      // without a type the value is null.
      std::string kind, id, path, type, text;
      fields >> kind >> id >> path >> type;
      std::getline(fields, text);
      // Only the one separating space is dropped, so further leading spaces and spaces inside the
      // text are part of the value.
      if (!text.empty() && text[0] == ' ') {
         text.erase(0, 1);
      }
      Ref<PC::PropertyCollector::ObjectUpdate> update;
      if (batch->GetLength() > 0) {
         const auto* last = batch->Get(batch->GetLength() - 1);
         // Only the last update is compared. "+ a", "~ a" become one enter update, the kind of the
         // second line being ignored, but "+ a", "+ b", "~ a" make three updates, with "a"
         // appearing twice in the batch.
         if (last->GetObj()->GetId() == id) {
            update = batch->Get(batch->GetLength() - 1);
         }
      }
      if (!update) {
         update = new PC::PropertyCollector::ObjectUpdate();
         using Kind = PC::PropertyCollector::ObjectUpdate::Kind;
         // Any kind other than "-" and "+" counts as modify, so a malformed line still yields an
         // update.
         update->SetKind(kind == "-" ? Kind::leave : kind == "+" ? Kind::enter : Kind::modify);
         update->SetObj(Reference(Ostra::GetType<Tovan::VirtualMachine>(), id).Get());
         batch->Append(update.Get());
      }
      if (!path.empty()) {
         Ref<PC::PropertyCollector::Change> change(new PC::PropertyCollector::Change());
         change->SetName(Ostra::PropertyPath(path));
         change->SetOp(PC::PropertyCollector::Change::Op::assign);
         Ref<Ostra::Any> value = Value(type.empty() ? 'n' : type[0], text);
         change->SetVal(value.Get());
         update->GetChangeSet()->Append(change.Get());
      }
   }
   // Taken before Notify, as the refusal check needs the count from before this batch.
   const size_t before = KnownVms(monitor);
   posted = Posted();
   try {
      // Only a type mismatch counts as a refusal. Any other exception leaves Run and the driver
      // uncaught.
      monitor.Notify(batch);
   } catch (const Pelion::TypeMismatchException&) {
      KelFuzz::Check(posted.states + posted.heartbeats + posted.applications == 0,
                     "a refused batch queues nothing");
      // The check allows fewer VMs than before, but not more.
      KelFuzz::Check(KnownVms(monitor) <= before, "a refused batch adds no VM");
      return;
   }
   KelFuzz::Check(posted.states <= 1 && posted.heartbeats <= 1 && posted.applications <= 1,
                  "one list per record kind");
}

} // namespace

// The monitor is shared by all inputs, so it is cleared first; otherwise VMs left by one input
// would change how the next behaves. Within an input, batches run in order against the same
// monitor, so a later batch can modify or remove VMs an earlier one added.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   Csi::HalVmMonitor& monitor = Monitor();
   monitor.Clear();
   std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
   std::vector<std::string> lines;
   std::string line;
   int batches = 0;
   // At most 64 batches are run by the loop, and each blank line counts as one, even when no lines
   // precede it.
   while (std::getline(input, line) && batches < 64) {
      if (line.empty()) {
         Run(monitor, lines);
         lines.clear();
         // Lines beyond 256 in a batch are dropped, and reading goes on to the next blank line.
         ++batches;
      } else if (lines.size() < 256) {
         lines.push_back(line);
      }
   }
   // Delivers the lines after the last blank one, so input need not end with a blank line. If the
   // loop stopped at its limit, lines is already cleared and this batch is empty.
   Run(monitor, lines);
   return 0;
}
