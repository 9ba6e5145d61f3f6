// Snapshots of the screen as files: a PNG drawn by the window's own
// renderer with the console fonts (what the window shows, the blinking
// cursor and text in their visible phase), the rows as text, and the screen
// report as JSON. Written on request, or for every settled screen by the
// screen trace. Made without a window: no SDL2 here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "frontend/control/program_snapshot.h"
#include "frontend/control/waits.h"
#include "pc/console.h"
#include "pc/event_source.h"
#include "pc/machine.h"

namespace control {

// Pixels as 0xFFRRGGBB, row by row.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Draws the screen as the window's renderer does, unscaled. False (and
// why) when the console fonts cannot be found; they are read once.
bool DrawScreen(const pc::VideoBuffer& video, pc::DisplayAdapter adapter, Picture& picture, std::string& why);
// Writes an 8-bit RGB PNG. False, and why, when it cannot.
bool WritePng(const std::string& path, const Picture& picture, std::string& why);
// The rows as UTF-8, each without its trailing blanks and ended by a new line.
std::string ScreenText(const pc::VideoBuffer& video);

// The files one snapshot wrote: base + ".png", ".txt", ".json"; png empty
// when no picture was asked for.
struct SnapshotFiles {
    std::string png, text, json;
};
// Writes the snapshot of video, with screen (the screen report) as its
// JSON. A base that ends in ".png" loses it. False, and why, at the first
// file that cannot be written.
bool WriteSnapshot(const std::string& base, const pc::VideoBuffer& video, pc::DisplayAdapter adapter,
                   const nlohmann::json& screen, bool png, SnapshotFiles& files, std::string& why);

// The snapshot request: {"path":BASE, "png":true} writes the files and
// gives their names ({"png":..., "text":..., "json":...}, without "png"
// when none was asked for). Throws std::invalid_argument that says why not.
nlohmann::json SnapshotRequest(const nlohmann::json& body, const pc::VideoBuffer& video, pc::DisplayAdapter adapter,
                               const nlohmann::json& screen);

// Writes a numbered snapshot (DIR/000001.txt, .json, and .png when asked)
// of every settled screen: one that has changed since the last and then
// stood unchanged for kSettleMs after a frame was drawn. A source of the
// host's event loop; it waits on no descriptor.
class ScreenTrace final : public pc::EventSource {
public:
    static constexpr pc::Micros kSettle = 200000;
    // Makes dir when it is not there. Null, and why, when it cannot be had.
    static std::unique_ptr<ScreenTrace> Open(const std::string& dir, bool png, pc::Machine& machine,
                                             ProgramReader reader, std::string& why);

    void Watch(std::vector<pc::WatchedFd>&) const override {}
    pc::Micros NextTurnIn() const override;
    void Serve(pc::FrontEndInput& input, bool ready) override;
    void FrameDrawn() override;
    // How many snapshots it has written.
    int Written() const { return written_; }

private:
    ScreenTrace(const std::string& dir, bool png, pc::Machine& machine, ProgramReader reader);
    void WriteIfSettled();

    std::string dir_;
    bool png_;
    pc::Machine& machine_;
    ProgramReader reader_;
    Activity activity_;
    bool framed_ = false;        // a frame has been drawn
    bool pending_ = false;       // a change not traced yet
    bool failed_ = false;        // told once that a file could not be written
    int written_ = 0;
};

}  // namespace control
