// Change tags of events: "<host id>:<incarnation>:<sequence>", which tell the host an event
// was raised on and its place among that host's events.
#pragma once

#include <cstdint>
#include <string>

namespace Tovan::Event {
class Event;
}

namespace Csi {

// The incarnation in signed decimal, the sequence in decimal. An empty host id gives a tag
// that begins with ":".
std::string MakeChangeTag(const std::string& hostId, int32_t incarnation, uint32_t sequence);
// True when the tag says the event was raised on this host: it begins with "<hostId>:", or
// with ":" (raised before the host id was known). False for an event without a tag.
bool IsLocalEvent(const Tovan::Event::Event& event, const std::string& hostId);
// For an event raised before the host id was known (tag beginning with ":"): puts `hostId` in
// front of the tag, sets the host argument to it and answers true. Any other event is left
// alone: false.
bool AdoptEventHostId(const std::string& hostId, Tovan::Event::Event* event);

} // namespace Csi
