// The host the stand-in plays, read from the test's JSON description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KovdStandin {

struct UserEntry {
   std::string name;
   std::string password;
   std::vector<int32_t> roles;
};

struct DatastoreEntry {
   std::string name;
   // A real directory.
   std::string url;
   // "nas", "vvol" or "cfs".
   std::string info = "nas";
   std::string type = "NFS";
   bool accessible = true;
};

struct VmEntry {
   std::string name;
   std::string cfgPath;
   bool poweredOn = false;
};

struct HostDescription {
   std::string apiVersion = "6.5";
   int32_t refreshRate = 20;
   int32_t ticketBytes = 32;
   // "tcp", "pipe" or "none".
   std::string sdkEndpoint = "none";
   std::vector<UserEntry> users;
   std::string hostName = "host-1";
   std::vector<DatastoreEntry> datastores;
   std::vector<VmEntry> vms;
   std::string poolName = "Resources";
};

// False with `error` naming the file and the fault for unreadable JSON, a value of the wrong
// kind, a duplicate name or an out-of-range setting.
bool ReadHostDescription(const std::string& path, HostDescription& out, std::string& error);

} // namespace KovdStandin
