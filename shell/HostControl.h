// Line commands on standard input (the host's --control): "background",
// "foreground", "quit" and "touches PHASE ID:X,Y [ID:X,Y ...]" with PHASE
// began, moved, ended or cancelled and X, Y in points. Read on the main
// run loop; an unknown or malformed line is reported and ignored.
#pragma once

#include <string>

class AppController;

// Carries out one command line; false (with a log line) when it is not one.
bool runControlCommand(AppController& controller, const std::string& line);

// Watches standard input on the main run loop until end of file.
void watchControlInput(AppController& controller);
