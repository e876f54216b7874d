// The agent keys a cluster configuration may set in kel.cfg, each with the values it accepts.
#pragma once

#include <cstdint>
#include <string>

namespace Csi::Cluster {

// A timer or tuning value of the agent and the whole numbers that keep the agent sound.
struct ClusterTunableKey {
   const char* path;
   int64_t minimum;
   int64_t maximum;
   const char* unit;
};

// The tuning key at a configuration path ("kel/hostTimeout"), or nullptr for every other path:
// ports, paths, program names, switches, logging, TLS and SOAP settings stay local edits.
const ClusterTunableKey* FindClusterTunableKey(const std::string& path);

// The key ("kel.hostTimeout") as the configuration holds it when that is within its tuning
// range, else `defaultValue` with a warning line: a local edit gets no value that a cluster
// configuration would be refused. A key without a range is read as it is.
int64_t ReadTunableKey(const char* key, int64_t defaultValue);

// True when `value` is a whole number: decimal digits with an optional minus sign before
// them, however large.
bool IsWholeNumber(const std::string& value);
// True when `value` is a whole number within the key's range (and so within 64 bits).
bool IsInTunableRange(const ClusterTunableKey& key, const std::string& value);

// The datastore heartbeat keys: a live host's heartbeat must advance at least twice within the
// time after which the master declares a silent host with a still heartbeat dead.
constexpr const char* kHeartbeatWriteIntervalPath = "kel/datastoreHeartbeatWriteInterval";
constexpr const char* kHeartbeatCheckIntervalPath = "kel/datastoreHeartbeatCheckInterval";
constexpr const char* kHeartbeatCompletionTimePath = "kel/datastoreHeartbeatCheckCompletionTime";
bool AreHeartbeatTimesSound(int64_t writeInterval, int64_t checkInterval, int64_t completionTime);

} // namespace Csi::Cluster
