// Version names and paths the agent's modules use as given.
#pragma once

// The oldest management-API version, for reading serialised data.
inline constexpr const char kQordTovanVersion1[] = "tovan.version.version1";
// Version tests and requests towards the local host agent.
inline constexpr const char kQordTovanVersion5[] = "tovan.version.version5";
inline constexpr const char kQordTovanVersion6[] = "tovan.version.version6";
inline constexpr const char kQordTovanVersion7[] = "tovan.version.version7";
inline constexpr const char kQordTovanVersion8[] = "tovan.version.version8";
inline constexpr const char kQordTovanVersion9[] = "tovan.version.version9";
inline constexpr const char kQordTovanVersion10[] = "tovan.version.version10";
// The newest, which the default version becomes when none is given.
inline constexpr const char kQordTovanVersion11[] = "tovan.version.version11";
// The host agent's legacy version name.
inline constexpr const char kQordTovanVersionLegacy[] = "tovan.version.legacy";
// The user under which the management server works on a host.
inline constexpr const char kQordServerUser[] = "qoruser";
// The URL path of the agent's SOAP service.
inline constexpr const char kQordKelServicePath[] = "/kel";
