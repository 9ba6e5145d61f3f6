/*
 * Writes the screen as a picture, as plain text and as JSON under one base name. WriteSnapshot
 * does the work for both users: SnapshotRequest, which turns a failure into an exception, and
 * ScreenTrace, which numbers its files and reports only its first failure. A picture goes through
 * DrawScreen, which needs the console fonts, and then WritePng, which needs the PNG module; both
 * are looked up once per process. ScreenTrace is driven by FrameDrawn and Serve, and both end in
 * WriteIfSettled, where the pending flag and the activity times decide whether to write.
 */
#include "frontend/control/snapshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "frontend/control/protocol.h"
#include "frontend/control/screen_report.h"
#include "frontend/modules.h"
#include "frontend/window/console_font.h"
#include "frontend/window/text_image.h"

namespace control {

using pc::VideoBuffer;
using nlohmann::json;

namespace {

// The console fonts, read the first time a picture is drawn.
const frontend::window::PcFonts* Fonts(std::string& why) {
    // Static, so that one search serves ScreenTrace::Open and every DrawScreen, and the returned
    // pointer stays good between calls.
    static std::optional<frontend::window::PcFonts> fonts;
    static std::string missing;
    // Set before the search, so a failed one is remembered too: fonts installed later are not
    // noticed by a running program, and each caller gets the same reason.
    static bool looked = false;
    if (!looked) {
        looked = true;
        frontend::window::PcFonts found;
        if (frontend::window::FindPcFonts(frontend::window::ConsoleFontDirs(), found, missing))
            fonts = std::move(found);
    }
    if (!fonts) why = missing;
    return fonts ? &*fonts : nullptr;
}

bool WriteText(const std::string& path, const std::string& text, std::string& why) {
    FILE* f = fopen(path.c_str(), "w");
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose flushes what is still buffered, so a full disk may show only here. It also runs after
    // a short fwrite, so that the handle is not leaked.
    if (f && fclose(f) != 0) ok = false;
    if (!ok) why = "cannot write " + path + ": " + strerror(errno);
    return ok;
}

}  // namespace

// The size comes from the same geometry the renderer was given, so width, height and pixels belong
// together. Without fonts the picture is left untouched.
bool DrawScreen(const VideoBuffer& video, pc::DisplayAdapter adapter, Picture& picture, std::string& why) {
    const frontend::window::PcFonts* fonts = Fonts(why);
    if (!fonts) return false;
    const frontend::window::TextGeometry g = frontend::window::GeometryFor(adapter, video.Rows(), *fonts);
    frontend::window::RenderText(video, g, {}, {}, picture.pixels);
    picture.width = g.Width();
    picture.height = g.Height();
    return true;
}

bool WritePng(const std::string& path, const Picture& picture, std::string& why) {
    std::vector<uint8_t> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    // Three bytes for each pixel in the order red, green, blue: 0xFF102030 becomes 10 20 30, and
    // the top byte is dropped.
    for (uint32_t p : picture.pixels) {
        rgb.push_back(uint8_t(p >> 16));
        rgb.push_back(uint8_t(p >> 8));
        rgb.push_back(uint8_t(p));
    }
    using Write = bool (*)(const char*, int, int, const unsigned char*, char*, size_t);
    static std::string missing;
    // Looked up on the first call only, and a null result is kept as well. The cast checks
    // nothing, so Write must match the signature of the module's function exactly.
    static Write write = reinterpret_cast<Write>(frontend::ModuleEntry("brantel-png.so", "BrantelWritePngRgb", missing));
    if (!write) {
        why = "cannot write " + path + ": no PNG writer (" + missing + ")";
        return false;
    }
    // Starts empty, so that a writer that fails without filling it still leaves a terminated
    // string.
    char message[256] = "";
    if (write(path.c_str(), picture.width, picture.height, rgb.data(), message, sizeof message)) return true;
    why = "cannot write " + path + ": " + message;
    return false;
}

std::string ScreenText(const VideoBuffer& video) {
    std::string text;
    for (int y = 1; y <= video.Rows(); ++y) {
        std::string row = RowUtf8(video, y);
        // A blank row gives npos + 1, which is 0, and is erased whole. Its new line is still
        // added, so line n of the text is row n of the screen.
        row.erase(row.find_last_not_of(' ') + 1);
        (text += row) += '\n';
    }
    return text;
}

// The order is picture, text, JSON, stopping at the first failure. Files written before it stay on
// disk and stay named in files; the later names are empty.
bool WriteSnapshot(const std::string& base, const VideoBuffer& video, pc::DisplayAdapter adapter, const json& screen,
                   bool png, SnapshotFiles& files, std::string& why) {
    std::string stem = base;
    // "out/a.png" becomes "out/a". A base of just ".png" is not longer than 4 and is kept, giving
    // ".png.txt".
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0) stem.resize(stem.size() - 4);
    if (stem.empty()) {
        why = "no path given";
        return false;
    }
    files = {};
    if (png) {
        Picture picture;
        if (!DrawScreen(video, adapter, picture, why) || !WritePng(stem + ".png", picture, why)) return false;
        files.png = stem + ".png";
    }
    if (!WriteText(stem + ".txt", ScreenText(video), why)) return false;
    files.text = stem + ".txt";
    if (!WriteText(stem + ".json", screen.dump(1) + "\n", why)) return false;
    files.json = stem + ".json";
    return true;
}

json SnapshotRequest(const json& body, const VideoBuffer& video, pc::DisplayAdapter adapter, const json& screen) {
    const std::string base = StringField(body, "path");
    bool png = true;
    if (body.contains("png")) {
        if (!body["png"].is_boolean()) throw std::invalid_argument("png is true or false");
        png = body["png"].get<bool>();
    }
    SnapshotFiles files;
    std::string why;
    // A failed write throws the same type as a malformed body, so the caller has one kind of error
    // to handle.
    if (!WriteSnapshot(base, video, adapter, screen, png, files, why)) throw std::invalid_argument(why);
    json names = {{"text", files.text}, {"json", files.json}};
    if (png) names["png"] = files.png;
    return names;
}

// ---- the screen trace -------------------------------------------------------------------------

ScreenTrace::ScreenTrace(const std::string& dir, bool png, pc::Machine& machine, ProgramReader reader)
    : dir_(dir), png_(png), machine_(machine), reader_(reader) {}

std::unique_ptr<ScreenTrace> ScreenTrace::Open(const std::string& dir, bool png, pc::Machine& machine,
                                               ProgramReader reader, std::string& why) {
    if (dir.empty()) {
        why = "no directory given";
        return nullptr;
    }
    struct stat st;
    // A directory already there is accepted: mkdir fails with EEXIST and stat then confirms what
    // it is. Only the last part of the path is made, so a missing parent is an error.
    if (mkdir(dir.c_str(), 0777) != 0 && (errno != EEXIST || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        why = errno == EEXIST ? "is not a directory" : strerror(errno);
        return nullptr;
    }
    if (png) {
        // Told now rather than at the first settled screen.
        std::string missing;
        // The first call also loads the fonts that DrawScreen uses later.
        if (!Fonts(missing)) {
            why = "no pictures without the console fonts: " + missing;
            return nullptr;
        }
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<ScreenTrace>(new ScreenTrace(dir, png, machine, reader));
}

pc::Micros ScreenTrace::NextTurnIn() const {
    if (!pending_) return pc::kNever;
    // With the last change at 1000000 and now at 1050000 this gives 150000. An overdue write gives
    // 0 rather than a negative wait.
    return std::max<pc::Micros>(activity_.Last() + kSettle - machine_.Now(), 0);
}

// Turns come from the time NextTurnIn gave, not from a descriptor, so neither argument matters.
void ScreenTrace::Serve(pc::FrontEndInput&, bool) { WriteIfSettled(); }

void ScreenTrace::FrameDrawn() {
    const pc::Micros before = activity_.Last();
    activity_.NoteScreen(machine_.GetConsole().Video(), machine_.Now());
    // The first frame counts as a change by itself: with the clock still at 0, NoteScreen would
    // leave Last() at 0. Once set, pending_ stays set even if the screen changes back, so the same
    // picture may be written again.
    if (!framed_ || activity_.Last() != before) pending_ = true;
    framed_ = true;
    WriteIfSettled();
}

void ScreenTrace::WriteIfSettled() {
    if (!pending_ || machine_.Now() - activity_.Last() < kSettle) return;
    // Cleared before the write, so a snapshot that fails is not tried again; the next change sets
    // it anew.
    pending_ = false;
    const VideoBuffer& video = machine_.GetConsole().Video();
    ProgramSnapshot program;
    if (reader_) reader_(program);
    char name[32];
    // written_ goes up only on success, so the number of a failed snapshot is used again by the
    // next one.
    snprintf(name, sizeof name, "/%06d", written_ + 1);
    SnapshotFiles files;
    std::string why;
    // No line states are passed, so "lines" in a traced report is an empty array.
    if (WriteSnapshot(dir_ + name, video, machine_.GetConsole().Adapter(), ScreenJson(video, program, {}), png_, files,
                      why)) {
        ++written_;
    } else if (!failed_) {
        // Later failures stay silent, though each settled screen is still attempted.
        failed_ = true;
        fprintf(stderr, "brantel: BRANTEL_SCREENTRACE: %s\n", why.c_str());
    }
}

}  // namespace control
