// Enough telnet to talk to a telnet server: negotiation answered, commands
// stripped from the data and 0xFF doubled; nothing at all on a raw call.

#include "host/lines/modem/telnet_filter.h"

#include <algorithm>

namespace host::modem {

namespace {

// Telnet commands and the options that are accepted.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptEcho = 1, kOptSuppressGoAhead = 3;

// What the far end may do: send binary, echo what we send (a server's
// echo, as every terminal takes it), and go without go-aheads.
bool TheyMay(uint8_t option) { return option == kOptBinary || option == kOptEcho || option == kOptSuppressGoAhead; }
// What we do when asked: send binary and without go-aheads. We never echo:
// echoing is the program's own business (its local echo).
bool WeMayAlways(uint8_t option) { return option == kOptBinary || option == kOptSuppressGoAhead; }

}  // namespace

bool TelnetFilter::WeMay(uint8_t option) const { return WeMayAlways(option) || weMayAlso_[option]; }

void TelnetFilter::Offer(uint8_t option, std::string& wire) { Request(kWill, option, weAsked_, wire); }
void TelnetFilter::Ask(uint8_t option, std::string& wire) { Request(kDo, option, theyAsked_, wire); }

void TelnetFilter::Request(uint8_t verb, uint8_t option, std::array<bool, 256>& asked, std::string& wire) {
    asked[option] = true;
    refused_[option] = false;
    wire += char(kIac);
    wire += char(verb);
    wire += char(option);
}

void TelnetFilter::Reset(bool telnet) {
    kind_ = telnet ? Kind::Telnet : Kind::Undecided;
    state_ = State::Data;
    weDo_.fill(false);
    theyDo_.fill(false);
    weAsked_.fill(false);
    theyAsked_.fill(false);
    refused_.fill(false);
    sub_.clear();
    subTooLong_ = false;
}

void TelnetFilter::ToFar(uint8_t byte, std::string& wire) const {
    if (kind_ == Kind::Telnet && byte == kIac) {
        wire += char(kIac);
        wire += char(kIac);
    } else if (kind_ == Kind::Telnet && byte == '\r' && !weDo_[kOptBinary]) {
        wire += '\r';
        wire += '\0';  // a bare CR on a telnet connection
    } else {
        wire += char(byte);
    }
}

void TelnetFilter::FromFar(const uint8_t* p, size_t n, std::string& data, std::string& replies,
                           std::vector<std::string>* subs) {
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        if (kind_ == Kind::Raw) {
            data.append(reinterpret_cast<const char*>(p + i), n - i);
            return;
        }
        if (kind_ == Kind::Undecided) {
            // The far end's first two bytes say which: a negotiation, or data.
            if (state_ == State::Data && c == kIac) {
                state_ = State::Iac;
                ++i;
                continue;
            }
            if (state_ == State::Iac && c >= kWill && c <= kDont) {
                kind_ = Kind::Telnet;
            } else {
                if (state_ == State::Iac) data += char(kIac);
                state_ = State::Data;
                kind_ = Kind::Raw;
                continue;
            }
        }
        bool consumed = true;
        switch (state_) {
            case State::Data:
                if (c == kIac) {
                    state_ = State::Iac;
                } else {
                    data += char(c);
                    if (c == '\r' && !theyDo_[kOptBinary]) state_ = State::Cr;
                }
                break;
            case State::Cr:
                state_ = State::Data;
                consumed = c == 0;  // CR NUL stands for a bare CR; anything else is data
                break;
            case State::Iac:
                if (c >= kWill && c <= kDont) {
                    verb_ = c;
                    state_ = State::Option;
                } else if (c == kSb) {
                    state_ = State::Sub;
                    sub_.clear();
                    subTooLong_ = false;
                } else {
                    if (c == kIac) data += char(kIac);  // other commands are dropped
                    state_ = State::Data;
                }
                break;
            case State::Option:
                Negotiate(verb_, c, replies);
                state_ = State::Data;
                break;
            case State::Sub:
                if (c == kIac) {
                    state_ = State::SubIac;
                } else if (subs) {
                    KeepSub(c);
                }
                break;
            case State::SubIac:
                if (c == kSe) {
                    if (subs && !subTooLong_) subs->push_back(sub_);
                    sub_.clear();
                    state_ = State::Data;
                } else {
                    if (c == kIac && subs) KeepSub(kIac);
                    state_ = State::Sub;
                }
                break;
        }
        if (consumed) ++i;
    }
}

bool TelnetFilter::Read(int fd, host::lines::ByteQueue& sink, host::lines::ByteQueue& replies, size_t limit) {
    uint8_t buf[4096];  // a pseudo-terminal's or a socket's read at a time
    while (sink.Size() < limit && replies.Size() < host::lines::kMaxUnsent) {
        bool closed;
        const size_t asked = std::min(sizeof buf, limit - sink.Size());
        const size_t n = host::lines::ReadSome(fd, buf, asked, closed);
        std::string data, answers;
        FromFar(buf, n, data, answers);
        // A short read took all there was.
        const bool all = n < asked;
        if (all) NothingMore(data);
        sink.Push(data);
        replies.Push(answers);
        if (closed) return false;
        // Asking again would only fail.
        if (all) break;
    }
    return true;
}

void TelnetFilter::KeepSub(uint8_t c) {
    if (sub_.size() < kMaxSubnegotiation)
        sub_ += char(c);
    else
        subTooLong_ = true;
}

void TelnetFilter::NothingMore(std::string& data) {
    if (kind_ != Kind::Undecided || state_ != State::Iac) return;
    data += char(kIac);
    state_ = State::Data;
    kind_ = Kind::Raw;
}

// What TheyMay and WeMay allow is agreed to, the rest refused; a request is
// answered only when it changes something, so that two ends never loop.
void TelnetFilter::Negotiate(uint8_t verb, uint8_t option, std::string& replies) {
    auto reply = [&](uint8_t answer) {
        replies += char(kIac);
        replies += char(answer);
        replies += char(option);
    };
    // An offer (WILL, DO) is agreed to or refused; a withdrawal (WONT, DONT)
    // is acknowledged.
    auto offer = [&](std::array<bool, 256>& on, bool accepted, uint8_t agree, uint8_t refuse) {
        if (!accepted) {
            reply(refuse);
        } else if (!on[option]) {
            on[option] = true;
            reply(agree);
        }
    };
    auto withdraw = [&](std::array<bool, 256>& on, uint8_t acknowledge) {
        if (on[option]) {
            on[option] = false;
            reply(acknowledge);
        }
    };
    // The answer to a request of ours takes no reply: agreed, or refused.
    auto answer = [&](std::array<bool, 256>& asked, std::array<bool, 256>& on, bool yes) {
        if (!asked[option]) return false;
        asked[option] = false;
        on[option] = yes;
        refused_[option] = !yes;
        return true;
    };
    if ((verb == kDo || verb == kDont) && answer(weAsked_, weDo_, verb == kDo)) return;
    if ((verb == kWill || verb == kWont) && answer(theyAsked_, theyDo_, verb == kWill)) return;
    switch (verb) {
        case kWill: offer(theyDo_, TheyMay(option), kDo, kDont); break;
        case kDo: offer(weDo_, WeMay(option), kWill, kWont); break;
        case kWont: withdraw(theyDo_, kDont); break;
        case kDont: withdraw(weDo_, kWont); break;
    }
}

}  // namespace host::modem
