// The few terminfo queries the terminal front end makes, behind plain
// functions so that the terminfo header's macros stay in one file.
#pragma once

#include <string>

namespace frontend::terminfo {

// Loads the description of $TERM for the terminal on fd. False when there
// is none; the queries then answer as for an unknown capability.
bool Setup(int fd);
// A string capability ("smcup", "civis"), empty when absent.
std::string String(const char* name);
// A boolean capability ("xenl", "RGB", "Tc").
bool Flag(const char* name);
// A numeric capability ("colors"), -1 when absent.
int Number(const char* name);

}  // namespace frontend::terminfo
