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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- the terminal's protocol ---------------------------------------------------------

constexpr char ESC = 0x1B, SOH = 0x01, ETX = 0x03, EOT = 0x04, BS = 0x08, TAB = 0x09, CR = 0x0D;
constexpr char XON = 0x11, XOFF = 0x13;
constexpr char kKeyUp = 0x18, kKeyDown = 0x12;  // what the terminal sends for the arrows

std::string Goto(int row, int col) { return {ESC, '=', char(row + 31), char(col + 31)}; }
const std::string kClear = {ESC, '+'};                // clear; protected writing
const std::string kProtected = {ESC, '\'', ESC, '1'};  // protected, normal colours
const std::string kUnprotected = {ESC, '&', ESC, '2'}; // unprotected, reverse colours
const std::string kBrightOn = {ESC, '('};
const std::string kBrightOff = {ESC, ')'};
const std::string kEchoOn = {ESC, 'F', 'E'};
const std::string kEchoOff = {ESC, 'F', 'F'};
const std::string kTone = {ESC, '5'};

// ---- the form --------------------------------------------------------------------------

struct Field {
    const char* label;
    int row, labelCol, col, width;
};

// Labels end where their field begins; every field has a protected cell
// behind it, so the terminal sends CR when the field is full.
const Field kFields[] = {
    {"Customer no.", 4, 3, 17, 6},  {"Name", 4, 28, 34, 30},
    {"Deliver to", 6, 3, 17, 50},   {"Item code", 9, 3, 17, 8},
    {"Quantity", 9, 30, 40, 4},     {"Item code", 10, 3, 17, 8},
    {"Quantity", 10, 30, 40, 4},    {"Item code", 11, 3, 17, 8},
    {"Quantity", 11, 30, 40, 4},    {"Notes", 14, 3, 17, 60},
};
constexpr int kFieldCount = int(sizeof kFields / sizeof kFields[0]);
constexpr int kMessageRow = 19;
constexpr int kHelpRow = 20;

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
    Session(int in, int out) : in_(in), out_(out) {}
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
    void Command(const std::string& name);
    void StockList();
    void PrintReceipt();
    void ShowHelp();

    int in_, out_;
    std::string outq_;
    bool paused_ = false;  // XOFF from the terminal
    bool done_ = false;
    bool lost_ = false;
    std::string values_[kFieldCount];
    int field_ = 0;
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

void Session::Start() {
    // Program the keys: the strings, separated by ETX, ended by EOT.
    std::string keys = {ESC, 'F', 'W'};
    int key = 1;
    for (const auto& c : kCommands) {
        while (key < c.key) keys += ETX, ++key;
        keys += SOH + std::string(c.name) + CR;
    }
    keys += EOT;
    Send(keys);
    Send(kEchoOn);
    PaintForm();
}

void Session::PaintRow(int row) {
    // Protected text across the row, with the row's fields left open.
    Send(Goto(row, 1) + kProtected);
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
        std::string v = values_[f];
        v.resize(size_t(fd.width), ' ');
        Send(kUnprotected + v + kProtected);
        col += fd.width;
    }
    pad(81);
}

void Session::PaintForm() {
    helpShown_ = false;
    Send(kClear + kBrightOn + "  BRANTEL DEMO STORES" + std::string(44, ' ') + "ORDER ENTRY  " + kBrightOff);
    Send(Goto(2, 1) + kProtected + "  " + std::string(76, '=') + "  ");
    for (int row = 3; row <= 17; ++row) PaintRow(row);
    Send(Goto(8, 3) + "Order lines:" + Goto(13, 3) + "Remarks:");
    Send(Goto(17, 3) + std::string(76, '-'));
    PaintRow(kMessageRow);
    for (int row = kHelpRow; row <= 23; ++row) PaintRow(row);
    Send(Goto(23, 3) + "F1 Help  F2 Next field  F3 Stock list  F4 Print receipt  F5 Tone  F10 Log off");
    Message("Fill in the order. Enter or a full field goes to the next one.");
    EnterField(field_);
}

void Session::Message(const std::string& text) {
    std::string t = text;
    t.resize(76, ' ');
    Send(Goto(kMessageRow, 3) + kProtected + kBrightOn + t + kBrightOff);
}

void Session::EnterField(int f) {
    field_ = (f + kFieldCount) % kFieldCount;
    const Field& fd = kFields[field_];
    int at = std::min(int(values_[field_].size()), fd.width - 1);
    Send(kUnprotected + Goto(fd.row, fd.col + at));
}

void Session::ShowHelp() {
    static const char* const kHelp[] = {
        "Type into the fields. Tab, Down, Enter or a full field: next field. Up: back.",
        "F2 next field, Shift-F2 the one before, Shift-F1 clears the form.",
        "F3 lists the stock, F4 prints a receipt, F5 beeps, F10 logs off.",
        "Alt shows the terminal's own commands; PgUp scrolls back through the list.",
    };
    helpShown_ = !helpShown_;
    for (int i = 0; i < 4; ++i) {
        std::string line = helpShown_ ? kHelp[i] : "";
        line.resize(76, ' ');
        Send(Goto(kHelpRow + i, 3) + kProtected + line);
    }
    if (!helpShown_) Send(Goto(23, 3) + "F1 Help  F2 Next field  F3 Stock list  F4 Print receipt  F5 Tone  F10 Log off");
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
        snprintf(line, sizeof line, "%-14s %s\r\n", kFields[f].label, values_[f].c_str());
        r += line;
    }
    r += "\r\nThank you for your order.\r\n\f";
    Send(std::string{ESC, 'F', 'C'} + r + ETX);
    Message("The receipt went to the printer.");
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
        Message("Beep.");
        EnterField(field_);
    } else if (name == "Clear") {
        for (auto& v : values_) v.clear();
        field_ = 0;
        PaintForm();
    } else if (name == "Bye") {
        Send(kEchoOff + kClear + "Goodbye. Thank you for using BRANTEL DEMO STORES.\r\n");
        done_ = true;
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
    if (c == XOFF) {
        paused_ = true;
        return;
    }
    if (c == XON) {
        paused_ = false;
        return;
    }
    if (inCommand_) {
        if (c != CR) {
            if (command_.size() < 16) command_ += c;
        } else if (inCommand_ = false; waitingForKey_) {
            waitingForKey_ = false;  // any key ends the stock list, a function key too
            PaintForm();
        } else {
            Command(command_);
        }
        return;
    }
    if (c == SOH) {
        inCommand_ = true;
        command_.clear();
        return;
    }
    if (waitingForKey_) {
        waitingForKey_ = false;
        PaintForm();
        return;
    }
    std::string& v = values_[field_];
    const Field& fd = kFields[field_];
    if (c == CR || c == TAB || c == kKeyDown) {
        EnterField(field_ + 1);
    } else if (c == kKeyUp) {
        EnterField(field_ - 1);
    } else if (c == BS) {
        if (v.empty()) {
            // The terminal's echo blanked the label's last letter: paint it again.
            PaintRow(fd.row);
            EnterField(field_);
        } else {
            v.pop_back();
        }
    } else if (uint8_t(c) >= 32 && uint8_t(c) < 127) {
        if (int(v.size()) < fd.width) v += c;
    }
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
