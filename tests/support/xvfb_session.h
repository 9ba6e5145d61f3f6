// A display for tests: an Xvfb server of the test's own, screenshots read
// back with xwd, and keys and the mouse driven with xdotool. Waiting is
// bounded by real time because the display is real.
#pragma once

#include <png.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Pixels as 0xRRGGBB, row by row.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Row-major lookup with no range check, so x must be below width and y below height. In a shot
    // 1600 wide, (3, 2) is index 3203.
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

class XvfbSession {
public:
    // screen: the server's one screen, WIDTHxHEIGHTxDEPTH.
    explicit XvfbSession(const std::string& screen = "1600x1200x24") {
        if (!Available()) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the test, however it ends
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the display number it took once it is ready.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XvfbSession() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    static bool Available() {
        return std::system("{ command -v Xvfb && command -v xdotool && command -v xwd; } >/dev/null") == 0;
    }
    bool Ready() const { return !display_.empty(); }
    const std::string& Display() const { return display_; }
    // "DISPLAY=:N " for a shell command line.
    std::string Env() const { return "DISPLAY=" + display_ + " "; }

    // Gives standard output only; the exit status is dropped, and a failed popen yields "". The
    // DISPLAY prefix applies to the first command of a pipeline.
    std::string Output(const std::string& command) const {
        std::string out;
        if (FILE* p = popen((Env() + command).c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    }
    // Returns the raw status from system(), so on Linux an exit code of 1 comes back as 256;
    // compare with 0 for success.
    int Run(const std::string& command) const { return std::system((Env() + command).c_str()); }

    // The window whose title holds name, waiting up to limit for it; "" if
    // none. Only a window that is mapped and still the one found a moment
    // later counts: a toolkit may make its window, then destroy it and make
    // it again, and the first one would be gone by the time the test uses it.
    std::string FindWindow(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::string seen;
        do {
            std::string id = Output("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null | tail -n 1");
            while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
            if (!id.empty() && id == seen) return id;
            seen = id;
            std::this_thread::sleep_for(std::chrono::milliseconds(seen.empty() ? 50 : 200));
        } while (std::chrono::steady_clock::now() < until);
        return "";
    }

    // What a window (or the whole screen, "root") shows now.
    Screenshot Capture(const std::string& window) const {
        std::string data = Output("xwd -silent " + (window == "root" ? std::string("-root") : "-id " + window));
        return ParseXwd(data);
    }

    // Gives an empty 0x0 shot when the data is short, has no width or is not 32 bits per pixel.
    // Header fields are big-endian 32-bit words, and card() reads 0 past the end, so empty input
    // fails the depth test.
    static Screenshot ParseXwd(const std::string& d) {
        Screenshot shot;
        auto card = [&d](size_t i) {
            if (d.size() < i * 4 + 4) return 0u;
            const auto* p = reinterpret_cast<const uint8_t*>(d.data() + i * 4);
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        const uint32_t headerSize = card(0), width = card(4), height = card(5), byteOrder = card(7);
        const uint32_t bitsPerPixel = card(11), bytesPerLine = card(12), redMask = card(14), greenMask = card(15),
                       blueMask = card(16), colours = card(19);
        if (bitsPerPixel != 32 || width == 0) return shot;
        // Pixels follow the header and a colour table of 12 bytes an entry.
        const size_t start = headerSize + size_t(colours) * 12;
        if (d.size() < start + size_t(bytesPerLine) * height) return shot;
        // Shifts the mask's lowest set bit down to bit 0: mask 0xFF0000 gives shift 16, so
        // 0x123456 yields 0x12.
        auto channel = [](uint32_t v, uint32_t mask) {
            int shift = 0;
            while (mask && !(mask & 1)) mask >>= 1, ++shift;
            return (v >> shift) & 0xFF;
        };
        shot.width = int(width);
        shot.height = int(height);
        shot.pixels.resize(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Rows are stepped by bytesPerLine because they may be padded beyond width * 4.
                const auto* p = reinterpret_cast<const uint8_t*>(d.data() + start + y * bytesPerLine + x * 4);
                const bool lsbFirst = byteOrder == 0;
                uint32_t v = 0;
                // With byteOrder 0, bytes 56 34 12 00 become 0x00123456; otherwise they are taken
                // in reverse.
                for (int b = 0; b < 4; ++b) v |= uint32_t(p[lsbFirst ? b : 3 - b]) << (8 * b);
                shot.pixels[size_t(y) * width + x] =
                    channel(v, redMask) << 16 | channel(v, greenMask) << 8 | channel(v, blueMask);
            }
        }
        return shot;
    }

    static bool WritePng(const std::string& path, const Screenshot& shot) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(shot.width);
        image.height = png_uint_32(shot.height);
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb;
        rgb.reserve(shot.pixels.size() * 3);
        for (uint32_t p : shot.pixels) rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        // A row stride of 0 lets libpng work it out from the width, which fits the tightly packed
        // rgb bytes. False means the file was not written.
        return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
    }

private:
    pid_t pid_ = -1;
    // Stays empty unless the server reported a number, which is what Ready() tests.
    std::string display_;
};
