// A snapshot's picture against the window's own: BRANTEL in a window on a
// display of the test's own, on the demo host, its control socket asked
// for a snapshot, and the PNG compared dot for dot with a screenshot of
// the window (each of the window's dots is a square of them). Each adapter
// draws its own cells and fonts. Waits are bounded by real time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"
#include "tests/support/png_file.h"
#include "tests/support/xvfb_session.h"

using nlohmann::json;

namespace {

// How many of the picture's dots the screenshot shows otherwise; -1 when
// the window has not its picture's shape.
long DotsDiffering(const PngPicture& picture, const Screenshot& shot) {
    const int scale = std::min(shot.width / std::max(picture.width, 1), shot.height / std::max(picture.height, 1));
    if (scale < 1) return -1;
    const int x0 = (shot.width - picture.width * scale) / 2, y0 = (shot.height - picture.height * scale) / 2;
    long differing = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    if (shot.At(x0 + x * scale + dx, y0 + y * scale + dy) != picture.At(x, y)) {
                        ++differing;
                        dx = dy = scale;
                    }
    return differing;
}

}  // namespace

TEST(WindowSnapshot, ThePictureIsTheWindowsDotForDot) {
    if (!XvfbSession::Available()) GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
    struct Case {
        const char* display;
        int width, height;
    };
    const Case cases[] = {{"vga", 720, 400}, {"ega43", 640, 344}, {"mono", 720, 350}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        XvfbSession x;
        ASSERT_TRUE(x.Ready()) << "Xvfb did not start";
        TempDir dir(TempDir::kStayOutside);
        HeadlessBrantel b(dir.path, {{"BRANTEL_FRONTEND", "window"},
                                     {"BRANTEL_DISPLAY", c.display},
                                     {"DISPLAY", x.Display()},
                                     {"SDL_RENDER_DRIVER", "software"},
                                     {"SDL_AUDIODRIVER", "dummy"},
                                     {"BRANTEL_SOUND", "off"},
                                     {"BRANTEL_COM1", std::string("exec:") + BRANTEL_DEMO_HOST}});
        ASSERT_TRUE(b.Ready()) << b.Output();
        ControlClient client(b.SocketPath());
        ASSERT_FALSE(client.Ask({{"request", "wait"}, {"text", "Fill in the order."}})["timedOut"].get<bool>());
        ASSERT_FALSE(client.Ask({{"request", "quiet"}, {"ms", 300}})["timedOut"].get<bool>());
        const json r = client.Ask({{"request", "snapshot"}, {"path", dir.path + "/shot"}});
        ASSERT_TRUE(r.value("ok", false)) << r.dump();
        PngPicture picture;
        ASSERT_TRUE(ReadPng(dir.path + "/shot.png", picture));
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);

        const std::string id = x.FindWindow("BRANTEL");
        ASSERT_FALSE(id.empty()) << b.Output();
        // The snapshot shows the cursor lit; the window shows it lit half
        // the time.
        long differing = -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((differing = DotsDiffering(picture, x.Capture(id))) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(differing, 0);
        client.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
        EXPECT_TRUE(b.Exited());
    }
}
