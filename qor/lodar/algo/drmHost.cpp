// Host records.
#include "qor/lodar/algo/drmHost.h"

#include "qor/lodar/algo/drmDump.h"

#include <algorithm>

namespace Lodar {

namespace {

// Builds host records and moves them to and from a tab-separated text dump. Dump and Load are two
// halves of one format: a header line, the port counts, the network-to-switch map, the datastore
// ids, two capacity lines, an optional network block and the base object's part. Load reads by
// position, so a field added, dropped or moved in one must change in the other at the same place.
// Raw capacities feed SetCapacity, so they have to be in place before it runs.
void DumpCapacity(const DrmCapacity& c, FILE* file) {
   std::fputs("DrmCapacity\t", file);
   for (int r = 0; r < kDrmNumResources; ++r) {
      std::fprintf(file, "%u\t", static_cast<unsigned>(c[r]));
   }
   std::fputs("\n", file);
}

// Amounts pass through unsigned on both sides, so a negative one survives the trip: -1 is written
// as 4294967295 and the cast turns it back into -1. Starting from the present amount keeps it when
// a scan stores nothing.
void LoadCapacity(DrmCapacity& c, FILE* file) {
   DrmDumpScan(file, "DrmCapacity\t");
   for (int r = 0; r < kDrmNumResources; ++r) {
      unsigned value = static_cast<unsigned>(c[r]);
      DrmDumpScan(file, "%u\t", &value);
      c[r] = static_cast<int32_t>(value);
   }
   DrmDumpScan(file, "\n");
}

} // namespace

DrmHost::DrmHost(Pelion::Ref<DrmMoRef> moRef, uint64_t id, const std::string& name, int32_t version,
                 int32_t state, int32_t numCpuCores, int32_t numLogicalCpus, int32_t cpuMhzPerCore,
                 int32_t cpuCapacity, int32_t memCapacity, int32_t rawCpu, int32_t rawMem,
                 bool flag, int32_t attr7, bool boolA, bool boolB, int64_t attr64,
                 bool refusesPlacement)
    : DrmObject(id, std::move(moRef), name), _state(state), _flag(flag), _numCpuCores(numCpuCores),
      _numLogicalCpus(numLogicalCpus), _cpuMhzPerCore(cpuMhzPerCore), _attr64(attr64),
      _version(version), _attr7(attr7), _boolA(boolA), _boolB(boolB),
      _refusesPlacement(refusesPlacement) {
   // Raw and uncapped raw start equal, so the SetCapacity call below takes nothing off
   // cpuCapacity. It reads both arrays and must stay after these two lines.
   _rawCapacity[0] = _uncapRawCapacity[0] = rawCpu;
   _rawCapacity[1] = _uncapRawCapacity[1] = rawMem;
   SetCapacity(cpuCapacity, memCapacity);
   _uncapCapacity = DrmCapacity();
   _uncapCapacity[0] = cpuCapacity;
   _uncapCapacity[1] = memCapacity;
}

DrmHost::~DrmHost() {
   _netHost = nullptr;
   _availPortsPerDvs.clear();
   _network2Switch.clear();
   _connectedDatastores.clear();
}

void DrmHost::SetCapacity(int32_t cpu, int32_t mem) {
   _capacity = DrmCapacity();
   // With cpu 10000, uncapped raw 12000 and raw 9000, the result is 7000. With raw 13000 the sum
   // would be 11000 and the minimum keeps 10000. The sum is done in 64 bits so that it cannot
   // overflow on the way.
   const int64_t reduced = int64_t{cpu} - _uncapRawCapacity[0] + _rawCapacity[0];
   _capacity[0] = static_cast<int32_t>(std::min<int64_t>(cpu, reduced));
   _capacity[1] = mem;
}

void DrmHost::Dump(FILE* file) const {
   // The low byte of the version is not written: 0x060702 is dumped as 6.7 and loads as 0x060700.
   const int32_t major = _version >> 16;
   const int32_t minor = (_version >> 8) & 0xff;
   std::fprintf(
       file,
       "DrmHost\t%u\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%lld\t%d\t%d\t%d\t%d\t%d\t%u\t%u\t%d.%d\t%d"
       "\t%d\t%d\t%u\t%u\n",
       _flag ? 1u : 0u, _state, _numCpuCores, _numLogicalCpus, _cpuMhzPerCore, _attr4, _attr5,
       _attr6, static_cast<long long>(_attr64), _rawCapacity[0], _rawCapacity[1],
       _uncapRawCapacity[0], _uncapRawCapacity[1], _attr7, _boolA ? 1u : 0u, _boolB ? 1u : 0u,
       major, minor, _vmLimit, _vcpuLimit, _flashFreeMb, _netHost ? 1u : 0u, _attr8);
   std::fprintf(file, "DrmHost::_availPortsPerDvs\t%d\n",
                static_cast<int>(_availPortsPerDvs.size()));
   for (const auto& [key, ports] : _availPortsPerDvs) {
      std::fprintf(file, "%d\t%s\n", ports, DrmDumpText(key));
   }
   std::fprintf(file, "DrmHost::_network2Switch\t%d\n", static_cast<int>(_network2Switch.size()));
   for (const auto& [network, dvs] : _network2Switch) {
      std::fprintf(file, "%s\t%s\n", DrmDumpText(dvs), DrmDumpText(network));
   }
   std::fprintf(file, "DrmHost::_connectedDatastores\t%zu\t", _connectedDatastores.size());
   for (uint64_t id : _connectedDatastores) {
      std::fprintf(file, "%llu\t", static_cast<unsigned long long>(id));
   }
   std::fputs("\n", file);
   DumpCapacity(_capacity, file);
   DumpCapacity(_uncapCapacity, file);
   if (_netHost) {
      _netHost->Dump(file);
   }
   DrmObject::Dump(file);
}

bool DrmHost::Load(FILE* file) {
   // Bools and bit fields are scanned into plain integers first. They start from the current
   // values, so a header that ends early leaves the remaining fields as they were.
   int flag = _flag, boolA = _boolA, boolB = _boolB, major = _version >> 16;
   int minor = (_version >> 8) & 0xff, netHost = 0;
   long long attr64 = _attr64;
   DrmDumpScan(
       file,
       "DrmHost\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%lld\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d.%d\t%d\t%d"
       "\t%d\t%d\t%u\n",
       &flag, &_state, &_numCpuCores, &_numLogicalCpus, &_cpuMhzPerCore, &_attr4, &_attr5, &_attr6,
       &attr64, &_rawCapacity.v[0], &_rawCapacity.v[1], &_uncapRawCapacity.v[0],
       &_uncapRawCapacity.v[1], &_attr7, &boolA, &boolB, &major, &minor, &_vmLimit, &_vcpuLimit,
       &_flashFreeMb, &netHost, &_attr8);
   _flag = flag != 0;
   _boolA = boolA != 0;
   _boolB = boolB != 0;
   _attr64 = attr64;
   _version = static_cast<int32_t>((static_cast<uint32_t>(major) << 16) +
                                   (static_cast<uint32_t>(minor) << 8));

   int count = 0;
   DrmDumpScan(file, "DrmHost::_availPortsPerDvs\t%d\n", &count);
   // The end-of-file test stops a count larger than the remaining text from adding empty entries
   // up to that count.
   for (int i = 0; i < count && !std::feof(file); ++i) {
      int ports = 0;
      std::string key;
      DrmDumpScan(file, "%d\t", &ports);
      DrmDumpReadLine(file, key);
      _availPortsPerDvs[key] = ports;
   }
   // Reset before each section, so that a heading that fails to scan reads no entries instead of
   // reusing the previous count.
   count = 0;
   DrmDumpScan(file, "DrmHost::_network2Switch\t%d\n", &count);
   for (int i = 0; i < count && !std::feof(file); ++i) {
      std::string dvs, network;
      // Dump writes the switch before the network, the reverse of the map's own order, so the
      // second text read is the key.
      DrmDumpReadWord(file, dvs);
      DrmDumpReadLine(file, network);
      _network2Switch[network] = dvs;
   }
   count = 0;
   DrmDumpScan(file, "DrmHost::_connectedDatastores\t%d", &count);
   for (int i = 0; i < count; ++i) {
      unsigned long long id = 0;
      if (DrmDumpScan(file, "%llu\t", &id) != 1) {
         break;
      }
      _connectedDatastores.insert(id);
   }
   DrmDumpScan(file, "\t\n");
   LoadCapacity(_capacity, file);
   LoadCapacity(_uncapCapacity, file);
   _netHost = nullptr;
   // The header's second-to-last field says whether a network block follows. Reading one that was
   // not written would consume the base object's text.
   if (netHost == 1) {
      _netHost = new DrmNetHost("", {}, {});
      _netHost->Load(file);
   }
   return DrmObject::Load(file);
}

} // namespace Lodar
