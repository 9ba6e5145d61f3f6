// The session journal's format, for the journal that writes it and the
// programs that read it (brantel-replay). A leaf header: it includes
// nothing of any room.
//
// One record a line, fields separated by one space:
//
//   TIME PORT EVENT [DATA]
//
//   TIME   microseconds since the program started, decimal
//   PORT   COM1..COM4, or - for the program's own start and end
//   EVENT  start  DATA: the local date and time, ISO 8601 (PORT is -)
//          end    the program has ended (PORT is -)
//          recv   DATA: bytes the PC received from the far side, in hex
//          send   DATA: bytes the PC sent to the far side, in hex
//          dtr    DATA: 0 or 1, then "rts" and 0 or 1 (the UART's MCR)
//          carrier DATA: 0 or 1 (the far side's DCD)
//          break  DATA: 1 when the PC starts a break, 0 when it ends it
//          format DATA: bits per second and the character format, e.g. 9600 8N1
//
// Bytes that follow one another in the same direction within a few
// milliseconds share one record of up to 32 bytes, stamped with the time of
// the first. Lines starting with # are comments. A file may hold several
// sessions one after another, each from its start to its end record.
#pragma once

#include <string_view>

namespace host::lines::journal_format {

inline constexpr char kComment = '#';
inline constexpr std::string_view kNoPort = "-";
inline constexpr std::string_view kStart = "start", kEnd = "end";
inline constexpr std::string_view kReceived = "recv", kSent = "send";
inline constexpr std::string_view kControl = "dtr", kRts = "rts", kCarrier = "carrier", kBreak = "break";
inline constexpr std::string_view kFormat = "format";

}  // namespace host::lines::journal_format
