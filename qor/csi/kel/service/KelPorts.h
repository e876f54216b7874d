// The ports of the agent's SOAP service and debug browser, read once at start.
#pragma once

#include <cstdint>

// Reads "kel.soapAdapterPort" (default 9089) and "kel.mobPort" (default 9090); always true.
bool Kel_InitPorts();
// The values Kel_InitPorts read, the defaults before. Any thread.
int32_t Kel_GetSoapAdapterPort();
int32_t Kel_GetMobPort();
