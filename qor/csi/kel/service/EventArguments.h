// The host, VM and datastore arguments with which event builders name what an event is about.
#pragma once

#include <string>

namespace Tovan::Event {
class Event;
}

namespace Csi {

// Replaces the event's host argument with one naming the host system `hostId`, empty name.
void SetEventHost(Tovan::Event::Event* event, const std::string& hostId);
// Replaces the VM argument with one naming the virtual machine `vmId`, empty name; an empty
// id leaves the event unchanged.
void SetEventVm(Tovan::Event::Event* event, const std::string& vmId);
// Replaces the datastore argument with one naming the datastore `datastoreId` (empty too),
// empty name.
void SetEventDatastore(Tovan::Event::Event* event, const std::string& datastoreId);

} // namespace Csi
