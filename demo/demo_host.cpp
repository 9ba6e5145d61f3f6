// The demo host: a small order-entry application that drives a BT44
// block-mode terminal, to try BRANTEL against.
//
//   brantel-demo-host                 one session on stdin/stdout (a raw line),
//                                     e.g. BRANTEL_COM1='exec:brantel-demo-host'
//   brantel-demo-host --listen PORT   sessions on 127.0.0.1:PORT, one after
//                                     another (dial it with ATD localhost:PORT)
//
// The host paints a form of protected labels and unprotected fields, puts
// the terminal in local echo and moves the cursor from field to field. It
// programs the function keys; each sends SOH, a short name and CR, and the
// name is the key's label on the terminal's status line:
//   F1 help, F2 next field, F3 stock list (long: it scrolls, and fills the
//   terminal's scroll-back), F4 print a receipt (transparent print),
//   F5 a tone, F10 log off; Shift-F1 clears the form, Shift-F2 goes back a field.
// Tab, Down and the end of a field go to the next field, Up to the one before.
// XOFF and XON from the terminal pause and resume the host's output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo/demo_form.h"
#include "pc/ascii.h"

namespace {

using namespace demo;

// ---- the terminal's protocol ---------------------------------------------------------

constexpr char Ctl(uint8_t c) { return char(c); }
constexpr char kKeyUp = Ctl(ascii::CAN), kKeyDown = Ctl(ascii::DC2);  // what the terminal sends for the arrows

std::string Esc(char c) { return {Ctl(ascii::ESC), c}; }
std::string Goto(int row, int col) { return Esc('=') + char(row + 31) + char(col + 31); }
const std::string kClear = Esc('+');  // clear; protected writing
const std::string kProtectMode = Esc('\'');
const std::string kUnprotectMode = Esc('&');
const std::string kNormalColours = Esc('1');
const std::string kReverseColours = Esc('2');
const std::string kBrightOn = Esc('(');
const std::string kBrightOff = Esc(')');
const std::string kEchoOn = Esc('F') + 'E';
const std::string kEchoOff = Esc('F') + 'F';
const std::string kTone = Esc('5');
const std::string kProgramKeys = Esc('F') + 'W';
const std::string kTransparentPrint = Esc('F') + 'C';

// While unprotected writing is on, the terminal never leaves its cursor on
// a protected cell: an address that lands on one goes on to the next
// unprotected cell. So protected writing is switched on before every
// address, and unprotected writing only once the cursor is in a field.
std::string LabelAt(int row, int col) { return kProtectMode + Goto(row, col) + kNormalColours; }
std::string FieldAt(int row, int col) { return kProtectMode + Goto(row, col) + kUnprotectMode + kReverseColours; }

std::string Padded(const std::string& text, int width) {
    std::string t = text;
    t.resize(size_t(width), ' ');
    return t;
}

// The function keys: F1..F10 are keys 1..10, Shift-F1..F10 keys 11..20.
struct Command {
    int key;
    const char* name;
};
const Command kCommands[] = {
    {1, "Help"}, {2, "Next"}, {3, "Stock"}, {4, "Print"}, {5, "Tone"}, {10, "Bye"}, {11, "Clear"}, {12, "Prev"},
};

const char* const kNouns[] = {"BOLT", "NUT", "WASHER", "HINGE", "BRACKET", "SCREW", "RIVET", "CLAMP",
                              "SPRING", "GASKET", "PULLEY", "BEARING"};
const char* const kKinds[] = {"STEEL", "BRASS", "ZINC PLATED", "NYLON", "STAINLESS", "GALVANISED"};
constexpr int kStockLines = 240;

std::string StockLine(int n) {
    char line[96];
    snprintf(line, sizeof line, "%04d  %c%c-%04d  %-12s %-8s %3d MM   %5d pcs  %7.2f", n, 'A' + n % 26,
             'A' + (n / 26) % 26, n * 37 % 10000, kKinds[n % 6], kNouns[n % 12], 4 + n % 60, (n * 53) % 5000,
             0.05 + (n * 17 % 900) / 100.0);
    return line;
}

class Session {
public:
    Session(int in, int out) : in_(in), out_(out) {
        for (int f = 0; f < kFieldCount; ++f) cells_[f].assign(size_t(kFields[f].width), ' ');
    }
    // Runs until the user logs off or the line goes away; false when the
    // line went away.
    bool Run();

private:
    void Send(const std::string& s) { outq_ += s; }
    void Flush();
    void Start();
    void PaintForm();
    void PaintRow(int row);
    void Message(const std::string& text);
    void EnterField(int f);
    void Byte(char c);
    void Typed(char c);
    void Command(const std::string& name);
    void StockList();
    void PrintReceipt();
    void ShowHelp();
    std::string Value(int f) const;

    int in_, out_;
    std::string outq_;
    bool paused_ = false;  // XOFF from the terminal
    bool done_ = false;
    bool lost_ = false;
    // Each field as the terminal shows it, and the cursor's place in the
    // current one, kept in step with the terminal's local echo.
    std::string cells_[kFieldCount];
    int field_ = 0;
    int pos_ = 0;
    bool inCommand_ = false;
    std::string command_;
    bool waitingForKey_ = false;  // after the stock list
    bool helpShown_ = false;
    int telnet_ = 0;  // telnet command bytes still to skip
};

void Session::Flush() {
    // A piece at a time, so that an XOFF from the terminal is seen soon.
    if (!outq_.empty() && !paused_) {
        ssize_t n = write(out_, outq_.data(), std::min<size_t>(outq_.size(), 256));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            lost_ = true;
            outq_.clear();
            return;
        }
        outq_.erase(0, size_t(n));
    }
}

std::string Session::Value(int f) const {
    std::string v = cells_[f];
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

void Session::Start() {
    // Program the keys: the strings, separated by ETX, ended by EOT.
    std::string keys = kProgramKeys;
    int key = 1;
    for (const auto& c : kCommands) {
        while (key < c.key) keys += Ctl(ascii::ETX), ++key;
        keys += Ctl(ascii::SOH) + std::string(c.name) + Ctl(ascii::CR);
    }
    keys += Ctl(ascii::EOT);
    Send(keys);
    Send(kEchoOn);
    PaintForm();
}

void Session::PaintRow(int row) {
    // Protected text across the row, with the row's fields left open.
    Send(LabelAt(row, 1));
    int col = 1;
    auto pad = [&](int to) {
        if (to > col) Send(std::string(size_t(to - col), ' '));
        col = std::max(col, to);
    };
    for (int f = 0; f < kFieldCount; ++f) {
        const Field& fd = kFields[f];
        if (fd.row != row) continue;
        pad(fd.labelCol);
        Send(fd.label);
        col += int(strlen(fd.label));
        pad(fd.col);
        Send(FieldAt(row, fd.col) + cells_[f]);
        col += fd.width;
        if (col <= 80) Send(LabelAt(row, col));
    }
    pad(81);
}

void Session::PaintForm() {
    helpShown_ = false;
    Send(kClear);
    Send(LabelAt(1, 1) + kBrightOn);
    int col = 1;
    for (const Text& t : kTexts) {
        if (t.row != 1) continue;
        Send(std::string(size_t(t.col - col), ' ') + t.text);
        col = t.col + int(strlen(t.text));
    }
    Send(std::string(size_t(81 - col), ' ') + kBrightOff);
    Send(LabelAt(kRuleRow, 1) + "  " + std::string(76, '=') + "  ");
    for (int row = kRuleRow + 1; row <= kHelpRow + kHelpRows - 1; ++row) PaintRow(row);
    for (const Text& t : kTexts)
        if (t.row != 1) Send(LabelAt(t.row, t.col) + t.text);
    Send(LabelAt(kDividerRow, kTextCol) + std::string(size_t(kTextWidth), '-'));
    Send(LabelAt(kHelpRow + kHelpRows - 1, kTextCol) + kKeySummary);
    Message(kWelcome);
    EnterField(field_);
}

void Session::Message(const std::string& text) {
    Send(LabelAt(kMessageRow, kTextCol) + kBrightOn + Padded(text, kTextWidth) + kBrightOff);
}

void Session::EnterField(int f) {
    field_ = (f + kFieldCount) % kFieldCount;
    const Field& fd = kFields[field_];
    pos_ = std::min(int(Value(field_).size()), fd.width - 1);
    Send(FieldAt(fd.row, fd.col + pos_));
}

void Session::ShowHelp() {
    helpShown_ = !helpShown_;
    for (int i = 0; i < kHelpRows; ++i) {
        std::string line = helpShown_ ? kHelp[i] : i == kHelpRows - 1 ? kKeySummary : "";
        Send(LabelAt(kHelpRow + i, kTextCol) + Padded(line, kTextWidth));
    }
    EnterField(field_);
}

void Session::StockList() {
    Send(kClear + kBrightOn + "LINE  CODE     KIND         ITEM     SIZE       STOCK    PRICE" + kBrightOff + "\r\n");
    for (int n = 1; n <= kStockLines; ++n) Send(StockLine(n) + "\r\n");
    Send(kBrightOn + "-- " + std::to_string(kStockLines) +
         " stock lines. PgUp scrolls back. Press a key for the order form. --" + kBrightOff);
    waitingForKey_ = true;
}

void Session::PrintReceipt() {
    std::string r = "BRANTEL DEMO STORES - ORDER RECEIPT\r\n\r\n";
    for (int f = 0; f < kFieldCount; ++f) {
        char line[128];
        snprintf(line, sizeof line, "%-14s %s\r\n", kFields[f].label, Value(f).c_str());
        r += line;
    }
    r += "\r\nThank you for your order.\r\n\f";
    // Whether it reached paper only the terminal knows; it says so itself
    // when it cannot print.
    Send(kTransparentPrint + r + Ctl(ascii::ETX));
    Message(kReceiptSent);
    EnterField(field_);
}

void Session::Command(const std::string& name) {
    if (name == "Help") {
        ShowHelp();
    } else if (name == "Next") {
        EnterField(field_ + 1);
    } else if (name == "Prev") {
        EnterField(field_ - 1);
    } else if (name == "Stock") {
        StockList();
    } else if (name == "Print") {
        PrintReceipt();
    } else if (name == "Tone") {
        Send(kTone);
        Message(kBeep);
        EnterField(field_);
    } else if (name == "Clear") {
        for (int f = 0; f < kFieldCount; ++f) cells_[f].assign(size_t(kFields[f].width), ' ');
        field_ = 0;
        PaintForm();
    } else if (name == "Bye") {
        Send(kEchoOff + kClear + "Goodbye. Thank you for using BRANTEL DEMO STORES.\r\n");
        done_ = true;
    }
}

// A key the user typed, which the terminal has already echoed into the
// current field.
void Session::Typed(char c) {
    const Field& fd = kFields[field_];
    const uint8_t b = uint8_t(c);
    if (b == ascii::CR || b == ascii::HT || c == kKeyDown) {
        EnterField(field_ + 1);
    } else if (c == kKeyUp) {
        EnterField(field_ - 1);
    } else if (b == ascii::BS) {
        if (pos_ == 0) {
            // The echo blanked the label's last letter: paint it again.
            PaintRow(fd.row);
            EnterField(field_);
        } else {
            cells_[field_][size_t(--pos_)] = ' ';
        }
    } else if (b >= 32 && b < ascii::DEL) {
        // At the field's end the terminal sends CR, which moves on.
        if (pos_ < fd.width) cells_[field_][size_t(pos_++)] = c;
    } else if (b == ascii::FF || b == ascii::SUB) {
        PaintForm();  // the echo cleared the screen
    } else {
        EnterField(field_);  // the echo may have moved the cursor
    }
}

void Session::Byte(char c) {
    // Telnet commands from a telnet client on the TCP port: skipped.
    if (telnet_ > 0) {
        if (telnet_ == 2 && (uint8_t(c) < 251 || uint8_t(c) > 254)) telnet_ = 1;  // two-byte command
        --telnet_;
        return;
    }
    if (uint8_t(c) == 255 && in_ == out_) {
        telnet_ = 2;
        return;
    }
    if (uint8_t(c) == ascii::XOFF) {
        paused_ = true;
        return;
    }
    if (uint8_t(c) == ascii::XON) {
        paused_ = false;
        return;
    }
    if (inCommand_) {
        if (uint8_t(c) != ascii::CR) {
            if (command_.size() < 16) command_ += c;
        } else if (inCommand_ = false; waitingForKey_) {
            waitingForKey_ = false;  // any key ends the stock list, a function key too
            PaintForm();
        } else {
            Command(command_);
        }
        return;
    }
    if (uint8_t(c) == ascii::SOH) {
        inCommand_ = true;
        command_.clear();
        return;
    }
    if (waitingForKey_) {
        waitingForKey_ = false;
        PaintForm();
        return;
    }
    Typed(c);
}

bool Session::Run() {
    Start();
    char buffer[512];
    while (!lost_) {
        Flush();
        if (done_ && outq_.empty()) return true;
        pollfd fds[2] = {{in_, POLLIN, 0}, {out_, POLLOUT, 0}};
        int n = (!outq_.empty() && !paused_) ? 2 : 1;
        if (in_ == out_ && n == 2) {
            fds[0].events |= POLLOUT;
            n = 1;
        }
        if (poll(fds, nfds_t(n), -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = read(in_, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return false;
            for (ssize_t i = 0; i < got; ++i) Byte(buffer[i]);
        }
    }
    return false;
}

int ServeStdio() {
    termios saved{};
    const bool tty = isatty(0) && tcgetattr(0, &saved) == 0;
    if (tty) {
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
    }
    Session session(0, 1);
    bool ok = session.Run();
    if (tty) tcsetattr(0, TCSADRAIN, &saved);
    return ok ? 0 : 1;
}

int ServeTcp(int port) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        perror("brantel-demo-host: socket");
        return 1;
    }
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(listener, 4) < 0) {
        fprintf(stderr, "brantel-demo-host: cannot listen on 127.0.0.1:%d: %s\n", port, strerror(errno));
        return 1;
    }
    fprintf(stderr, "brantel-demo-host: listening on 127.0.0.1:%d\n", port);
    for (;;) {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0) {
            if (errno == EINTR) continue;
            perror("brantel-demo-host: accept");
            return 1;
        }
        Session session(c, c);
        session.Run();
        close(c);
    }
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::string(argv[1]) == "--listen") {
        int port = atoi(argv[2]);
        if (port <= 0 || port > 65535) {
            fprintf(stderr, "brantel-demo-host: not a port: %s\n", argv[2]);
            return 2;
        }
        return ServeTcp(port);
    }
    if (argc != 1) {
        fprintf(stderr, "usage: brantel-demo-host [--listen PORT]\n");
        return 2;
    }
    return ServeStdio();
}
