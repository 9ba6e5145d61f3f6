// Powers up the PC this machine provides and runs BRANTEL on it.
#include "app/program_view.h"
#include "host/boot.h"
#include "main/startup.h"

int main(int argc, char** argv) { return host::PowerOn(argc, argv, BrantelMain, ReadProgramState); }
