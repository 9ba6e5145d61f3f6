/*
 * Matches a whole name, without regard to case, against the DOS devices.
 */
#include "pc/dos.h"

#include <cctype>

namespace pc {

std::string DosDeviceName(std::string_view name) {
    // Only one colon goes: "lpt1:" gives LPT1, but "lpt1::" keeps one, is five characters long and
    // gives "".
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    std::string upper;
    for (char c : name) upper += char(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "NUL") return upper;
    if (upper == "PRN") return "LPT1";
    if (upper == "AUX") return "COM1";
    if (upper.size() == 4 && upper.compare(0, 3, "LPT") == 0 && upper[3] >= '1' && upper[3] <= '3')
        return upper;
    if (upper.size() == 4 && upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' && upper[3] <= '4')
        return upper;
    return "";
}

}  // namespace pc
