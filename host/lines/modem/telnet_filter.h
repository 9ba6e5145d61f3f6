// The telnet side of a modem call: commands taken out of what the far end
// sends, its negotiations answered, and what the terminal sends escaped.
// Bytes in, bytes out; the connection itself is the modem's or the telnet:
// line's.
//
// A call is raw, every byte passed both ways unchanged, unless telnet is
// asked for or the far end's first bytes are a negotiation (IAC WILL, WONT,
// DO or DONT), as a telnet server opens: it writes each negotiation whole,
// so one that has begun is complete in what the connection has at hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/lines/fd_io.h"

namespace host::modem {

class TelnetFilter {
public:
    static constexpr size_t kMaxSubnegotiation = 1024;

    TelnetFilter() { Reset(); }

    // A new connection: telnet from the start when asked for, else raw
    // unless the far end opens with a negotiation.
    void Reset(bool telnet = false);
    // Bytes from the far end: its data is appended to data, the answers to
    // its negotiations to replies, and each subnegotiation it completes
    // (what lies between IAC SB and IAC SE, IAC IAC undoubled) to subs when
    // given. One longer than kMaxSubnegotiation is no option's we speak: it
    // is dropped, not kept growing.
    void FromFar(const uint8_t* p, size_t n, std::string& data, std::string& replies,
                 std::vector<std::string>* subs = nullptr);
    // The far end has sent nothing more for now (a read found no more): an
    // IAC that opened the call alone is no negotiation, and is appended to
    // data at once as the first byte of a raw call.
    void NothingMore(std::string& data);
    // A byte from the terminal, appended to wire as it goes on the connection.
    void ToFar(uint8_t byte, std::string& wire) const;
    // Reads what fd has now through the filter until sink holds limit bytes
    // (or replies kMaxUnsent): the far end's data into sink, the answers to
    // its negotiations into replies. False when the stream has ended.
    bool Read(int fd, host::lines::ByteQueue& sink, host::lines::ByteQueue& replies, size_t limit);
    // Telnet is being spoken on this connection.
    bool Active() const { return kind_ == Kind::Telnet; }

    // Beyond binary and suppress-go-ahead, we may also do option (on this
    // filter until it is destroyed).
    void AllowOurs(uint8_t option) { weMayAlso_[option] = true; }
    // Asks the far end to let us do option (WILL) or to do it (DO), appended
    // to wire; the answer is taken without a reply, as RFC 1143 has it.
    void Offer(uint8_t option, std::string& wire);
    void Ask(uint8_t option, std::string& wire);
    // Whether option is agreed for our side or theirs, and whether the far
    // end refused the last Offer or Ask of it.
    bool WeDo(uint8_t option) const { return weDo_[option]; }
    bool TheyDo(uint8_t option) const { return theyDo_[option]; }
    bool Refused(uint8_t option) const { return refused_[option]; }

private:
    enum class Kind { Undecided, Raw, Telnet };
    enum class State { Data, Cr, Iac, Option, Sub, SubIac };
    void Negotiate(uint8_t verb, uint8_t option, std::string& replies);
    bool WeMay(uint8_t option) const;
    void Request(uint8_t verb, uint8_t option, std::array<bool, 256>& asked, std::string& wire);
    void KeepSub(uint8_t c);

    Kind kind_ = Kind::Undecided;
    State state_ = State::Data;
    uint8_t verb_ = 0;
    std::array<bool, 256> weDo_{}, theyDo_{};
    // Our requests not yet answered, and those the far end turned down.
    std::array<bool, 256> weAsked_{}, theyAsked_{}, refused_{};
    std::array<bool, 256> weMayAlso_{};
    std::string sub_;
    bool subTooLong_ = false;
};

}  // namespace host::modem
