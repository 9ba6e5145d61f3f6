// The program that the test machine runs: BRANTEL itself.
#include "main/startup.h"
#include "tests/support/test_machine.h"

const host::ProgramEntry pc::kTestProgram = BrantelMain;
