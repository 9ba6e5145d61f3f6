// Modem dialling and hang-up.
#pragma once

void Dial();
void HangUp();
