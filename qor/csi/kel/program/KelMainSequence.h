// The agent's main routine: the start sequence, the run loop and the stop.
#pragma once

// Writes the PID file, runs the start steps, connects to the local host agent, starts the
// modules, the SOAP service and the memory checker, sets the descriptor limit and lends the
// main thread to the run loop; then stops. Answers -1 when start-up fails or an exception
// escapes (the PID file is removed on every return); an orderly stop ends the process with
// status 0 in the application's shutdown and an immediate one with status 1. Main thread only,
// after Qord_EarlyInit.
int Kel_Main();
