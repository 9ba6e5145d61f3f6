// The demo host's order form: where its labels, fields and message lines
// stand on the terminal's window (rows 1 to 24, columns 1 to 80). The host
// paints from this, and its tests read the screen back against it.
#pragma once

namespace demo {

struct Field {
    const char* label;
    int row, labelCol, col, width;
};

// Labels end where their field begins; every field has a protected cell
// behind it, so the terminal sends CR when the field is full. The fields
// are in reading order, the order in which the terminal's cursor skips
// from one unprotected cell to the next.
inline constexpr Field kFields[] = {
    {"Customer no.", 4, 3, 17, 6},  {"Name", 4, 28, 34, 30},
    {"Deliver to", 6, 3, 17, 50},   {"Item code", 9, 3, 17, 8},
    {"Quantity", 9, 30, 40, 4},     {"Item code", 10, 3, 17, 8},
    {"Quantity", 10, 30, 40, 4},    {"Item code", 11, 3, 17, 8},
    {"Quantity", 11, 30, 40, 4},    {"Notes", 14, 3, 17, 60},
};
inline constexpr int kFieldCount = int(sizeof kFields / sizeof kFields[0]);

// Protected text that is no field's label: row, column, text.
struct Text {
    int row, col;
    const char* text;
};
inline constexpr Text kTexts[] = {
    {1, 3, "BRANTEL DEMO STORES"},
    {1, 66, "ORDER ENTRY"},
    {8, 3, "Order lines:"},
    {13, 3, "Remarks:"},
};
inline constexpr int kRuleRow = 2;       // "=" from column 3 to 78
inline constexpr int kDividerRow = 17;   // "-" from column 3 to 78

// The host's messages, from column 3; the help text on the four rows below,
// whose last row otherwise holds the key summary.
inline constexpr int kMessageRow = 19;
inline constexpr int kHelpRow = 20;
inline constexpr int kHelpRows = 4;
inline constexpr int kTextCol = 3, kTextWidth = 76;
inline constexpr const char* kKeySummary =
    "F1 Help  F2 Next field  F3 Stock list  F4 Receipt  F5 Tone  F10 Log off";
inline constexpr const char* kHelp[kHelpRows] = {
    "Type in the fields. Tab, Down, Enter or a full field: next field. Up: back.",
    "F2 next field, Shift-F2 the one before, Shift-F1 clears the form.",
    "F3 lists the stock, F4 prints a receipt, F5 beeps, F10 logs off.",
    "Alt shows the terminal's own commands; PgUp scrolls back through the list.",
};

constexpr bool FitsTextWidth(const char* text) {
    int n = 0;
    while (text[n]) ++n;
    return n <= kTextWidth;
}
static_assert(FitsTextWidth(kKeySummary) && FitsTextWidth(kHelp[0]) && FitsTextWidth(kHelp[1]) &&
              FitsTextWidth(kHelp[2]) && FitsTextWidth(kHelp[3]));

// The messages the host shows on its message row.
inline constexpr const char* kWelcome = "Fill in the order. Enter or a full field goes to the next one.";
inline constexpr const char* kReceiptSent = "The receipt was sent to the printer.";
inline constexpr const char* kBeep = "Beep.";

}  // namespace demo
