// What the command-line front end needs from the system it runs on.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"

namespace ambrix::cli {

// The command-line arguments as UTF-8, the program name left out.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Makes the console show UTF-8 output (Windows); nothing elsewhere.
void prepareConsole();

// True when standard output is a terminal (live progress lines make sense).
bool isTerminal();
// True when standard input is a terminal that a person can answer on.
bool inputIsTerminal();

// The user's Downloads folder joined with "Ambrix"; empty when no home folder
// is known.
std::string defaultReceiveFolder();

// Cancels the returned scope on Ctrl+C, Ctrl+Break, SIGINT or SIGTERM. Call once.
const Context& stopOnInterrupt();

}  // namespace ambrix::cli
