// Modem dialling and hang-up: DTR dropped first, then, for a modem that
// ignores it, the escape sequence and ATH. The modem's answers are shown as
// received text like any other.
#include "tools/modem.h"

#include "main/counted_string.h"
#include "main/startup.h"
#include "pc/pc.h"
#include "screen/status.h"
#include "serial/com.h"

namespace {

constexpr size_t NumberMax = 40;
constexpr int16_t CommandPause = 10;  // ms after each character and after the string

}  // namespace

void HangUp() {
    ShowMessage("Hanging up the modem...", 0);
    ComClose(true);
    pc::Delay(1100);
    // The port is gone: the program ends with exit code 1 and no message.
    if (!ComOpen(PortNumber, LineSpeed, 'N', 8, 1)) Shutdown(1);
    if (ComCarrier()) {
        ComSendPaced("+++", CommandPause, CommandPause);
        pc::Delay(1100);
        ComSendPaced("\rATH\r", CommandPause, CommandPause);
    }
    if (ComCarrier())
        ShowMessage("The modem won't hang up...", 0);
    else
        ShowMessage("The modem has hung up...", 0);
    pc::Delay(1000);
}

void Dial() {
    const CountedString number = PromptLine("Number to dial ...").substr(0, NumberMax);
    if (number.empty()) return;
    if (ComCarrier()) HangUp();
    ComSendPaced("\rATD" + number + "\r", CommandPause, CommandPause);
}
