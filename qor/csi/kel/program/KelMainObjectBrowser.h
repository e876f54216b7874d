// The kel program's maker of the debug object browser.
#pragma once

// Hands the SOAP layer the maker of the browser over the agent's login, logout and object
// lookup, with the access checker's privilege check: a session that logged in as the
// management server's user or an administrator browses without logging in again.
void Kel_RegisterObjectBrowser();
