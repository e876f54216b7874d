// The agent's command line.
#pragma once

// Looks at the first option word only (getopt once, with "v"): "-v" prints the version banner
// and a newline on standard output and ends the process with status 0; any other option
// prints getopt's diagnostic on standard error and the usage on standard output and answers
// false; no option (words that are no options included) answers true.
bool Kel_ParseOptions(int argc, char** argv);
