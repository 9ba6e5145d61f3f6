// Powers up the PC this machine provides and runs BRANTEL on it.
#include "main/startup.h"
#include "host/boot.h"

int main(int argc, char** argv) { return pc::PowerOn(argc, argv, BrantelMain); }
