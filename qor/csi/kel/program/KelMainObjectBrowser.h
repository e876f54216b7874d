// The kel program's maker of the debug object browser.
#pragma once

// Hands the SOAP layer the maker of the browser over the agent's login, logout, object lookup
// and access functions.
void Kel_RegisterObjectBrowser();
