// What the tests send to address the screen and how they read what the
// program shows: the status line, the error tones, a host watching both.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_machine.h"

constexpr char ESC = 27;

// The host's cursor address sequence for column x, row y.
inline std::string At(int x, int y) { return {ESC, '=', char(y + 31), char(x + 31)}; }

// The status line's text, which starts in column 2.
inline std::string StatusText(const pc::TestMachine& tm) {
    std::string s = tm.RowText(25);
    return s.empty() ? s : s.substr(1);
}

// How many error tones (50 Hz) of ms milliseconds the speaker has given.
inline int ErrorTones(const pc::TestMachine& tm, int ms) {
    int n = 0;
    for (const auto& t : tm.Tones()) n += t.hz == 50 && t.end - t.start == pc::Micros(ms) * 1000;
    return n;
}

// A scripted host that, while armed, notes each new status text and its time.
class StatusWatchingHost : public pc::ScriptedHost {
public:
    explicit StatusWatchingHost(const pc::TestMachine& tm) : tm_(tm) {}
    // Looks at the status line every millisecond for the next ms.
    void Watch(unsigned ms) {
        next_ = clock_->Now();
        until_ = next_ + pc::Micros(ms) * 1000;
    }
    pc::Micros NextDue() const override {
        return std::min(ScriptedHost::NextDue(), next_ < until_ ? next_ : pc::kNever);
    }
    void Service() override {
        ScriptedHost::Service();
        const pc::Micros now = clock_->Now();
        if (now < next_ || now >= until_) return;
        next_ = now + 1000;
        std::string text = StatusText(tm_);
        if (log.empty() || log.back().second != text) log.emplace_back(now, text);
    }
    // When text first appeared; -1 when it was never seen.
    pc::Micros Appeared(const std::string& text) const {
        for (const auto& entry : log)
            if (entry.second == text) return entry.first;
        return -1;
    }
    // How long text was on view, in ms; -1 when it was never seen.
    long Shown(const std::string& text) const {
        for (size_t i = 0; i + 1 < log.size(); ++i)
            if (log[i].second == text) return long((log[i + 1].first - log[i].first) / 1000);
        return -1;
    }
    bool Seen(const std::string& text) const {
        for (const auto& entry : log)
            if (entry.second == text) return true;
        return false;
    }
    std::vector<std::pair<pc::Micros, std::string>> log;

private:
    const pc::TestMachine& tm_;
    pc::Micros next_ = 0, until_ = 0;
};
