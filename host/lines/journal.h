// The session journal: a listener on the tapped lines that records what
// they tell, in the format of host/lines/journal_format.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/lines/line_tap.h"

namespace host::lines {

class Journal final : public LineListener {
public:
    // Opens path for appending and writes the start record; null and a
    // reason when it cannot be opened.
    static std::unique_ptr<Journal> Open(const std::string& path, const pc::Clock& clock, std::string& reason);
    // Writes what is held back and the end record. When a write has
    // failed (a full disk), says so in one line on standard error instead:
    // the journal then ends with the last whole record before the failure.
    ~Journal() override;
    // Why writing failed; empty while it has not.
    const std::string& Failure() const { return failure_; }

    void LineBytes(int port, bool sent, const uint8_t* data, size_t size) override;
    void LineControl(int port, bool dtr, bool rts) override;
    void LineBreak(int port, bool on) override;
    void LineCarrier(int port, bool dcd) override;
    void LineFormatChanged(int port, const pc::LineFormat& format) override;
    void LineServiced() override;

private:
    Journal(int fd, const std::string& path, const pc::Clock& clock) : fd_(fd), path_(path), clock_(clock) {}
    void Write(const std::string& line);
    void Record(int port, std::string_view event, const std::string& data);
    void Record(pc::Micros at, int port, std::string_view event, const std::string& data);
    void FlushBytes();

    int fd_;
    std::string path_;
    std::string failure_;
    const pc::Clock& clock_;
    // Bytes held back to share one record.
    int heldPort_ = 0;
    bool heldSent_ = false;
    pc::Micros heldSince_ = 0, heldLast_ = 0;
    std::vector<uint8_t> held_;
};

}  // namespace host::lines
