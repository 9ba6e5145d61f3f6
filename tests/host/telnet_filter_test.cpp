// The modem's telnet filter from a table of byte exchanges: what the far end
// sends, what reaches the terminal, what the modem answers, and how what the
// terminal sends goes on the wire.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/lines/modem/telnet_filter.h"

namespace {

using host::modem::TelnetFilter;

std::string S(const char* p, size_t n) { return std::string(p, n - 1); }  // keeps NULs
#define B(literal) S(literal, sizeof(literal))

struct Exchange {
    const char* what;
    bool asked;           // dialled as telnet:host
    std::string far;      // what the far end sends
    std::string data;     // what reaches the terminal
    std::string replies;  // the modem's answers
    std::string typed;    // what the terminal sends afterwards
    std::string wire;     // ... as it goes on the connection
};

const Exchange kExchanges[] = {
    {"a raw host's bytes pass unchanged, telnet-like or not", false,
     B("one\xff\xfe\x01two\xff\x41three\r\0four\xff\xfa\x18\x01\xff\xf0" "five"),
     B("one\xff\xfe\x01two\xff\x41three\r\0four\xff\xfa\x18\x01\xff\xf0" "five"), "", B("\xff\r\n\0"),
     B("\xff\r\n\0")},
    {"a negotiation after the first byte is data", false, B("x\xff\xfd\x01\xff\xfb\x03"),
     B("x\xff\xfd\x01\xff\xfb\x03"), "", B("\xff"), B("\xff")},
    {"0xFF first but no negotiation: raw", false, B("\xff\xff\x01\xff\x41"), B("\xff\xff\x01\xff\x41"), "",
     B("\xff"), B("\xff")},
    {"0xFF then a subnegotiation start: raw", false, B("\xff\xfa\x18\xff\xf0z"), B("\xff\xfa\x18\xff\xf0z"), "",
     "", ""},
    {"a server that opens with a negotiation speaks telnet", false,
     B("\xff\xfd\x00\xff\xfb\x03hello\xff\xffx\xff\xf1y\r\0z"), B("hello\xffxy\rz"), B("\xff\xfb\x00\xff\xfd\x03"),
     B("\xff\r"), B("\xff\xff\r")},  // binary agreed: CR alone
    {"opening with WONT or DONT counts too", false, B("\xff\xfe\x01" "a\xff\xff"), B("a\xff"), "", B("\r\xff"),
     B("\r\0\xff\xff")},
    {"telnet asked for: commands stripped from the first byte", true,
     B("a\xff\xf1" "b\xff\xfa\x18\x01\xff\xff\xff\xf0" "c\r\0d\r\ne"), B("abc\rd\r\ne"), "", B("\r\xff"),
     B("\r\0\xff\xff")},
    {"offers answered once, what is not accepted refused", true,
     B("\xff\xfb\x01\xff\xfd\x18\xff\xfb\x03\xff\xfb\x03\xff\xfc\x03\xff\xfd\x00\xff\xfe\x00!"), B("!"),
     B("\xff\xfd\x01\xff\xfc\x18\xff\xfd\x03\xff\xfe\x03\xff\xfb\x00\xff\xfc\x00"), B("\r"), B("\r\0")},
    {"a server's echo and its go-ahead suppression taken, as terminals do; we echo nothing", false,
     B("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x01\xff\xfd\x03\xff\xfb\x01" "ok"), B("ok"),
     B("\xff\xfd\x01\xff\xfd\x03\xff\xfc\x01\xff\xfb\x03"), "", ""},
    {"the far end in binary: CR NUL is data", true, B("\xff\xfb\x00" "a\r\0b"), B("a\r\0b"), B("\xff\xfd\x00"),
     "", ""},
};

// Runs one exchange, the far end's bytes arriving in reads of chunk bytes.
void Check(const Exchange& e, size_t chunk) {
    TelnetFilter filter;
    filter.Reset(e.asked);
    std::string data, replies, wire;
    for (size_t i = 0; i < e.far.size(); i += chunk) {
        const std::string piece = e.far.substr(i, chunk);
        filter.FromFar(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), data, replies);
    }
    for (char c : e.typed) filter.ToFar(uint8_t(c), wire);
    EXPECT_EQ(data, e.data) << e.what << ", reads of " << chunk;
    EXPECT_EQ(replies, e.replies) << e.what << ", reads of " << chunk;
    EXPECT_EQ(wire, e.wire) << e.what << ", reads of " << chunk;
}

TEST(TelnetFilter, ByteExchanges) {
    for (const Exchange& e : kExchanges) {
        Check(e, e.far.size() + 1);
        Check(e, 1);
        Check(e, 2);
    }
}

// A server writes each negotiation whole: an IAC that opens the call with
// nothing after it at hand is a raw host's byte, and passes at once. What
// follows is raw data too, even a verb; an opening negotiation that is at
// hand still makes the call telnet.
TEST(TelnetFilter, ALoneIacOpeningTheCallIsARawHostsByte) {
    struct Case {
        const char* what;
        std::string first, then;  // two reads, nothing more after each
        std::string dataFirst, data;
        bool telnet;
    };
    const Case cases[] = {
        {"IAC alone, then a verb", B("\xff"), B("\xfb\x01z"), B("\xff"), B("\xff\xfb\x01z"), false},
        {"IAC alone, then IAC", B("\xff"), B("\xff"), B("\xff"), B("\xff\xff"), false},
        {"data ending in IAC", B("a\xff"), B("\xfb"), B("a\xff"), B("a\xff\xfb"), false},
        {"an opening negotiation whole", B("\xff\xfb\x03"), B("\xff"), "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TelnetFilter filter;
        std::string data, replies;
        filter.FromFar(reinterpret_cast<const uint8_t*>(c.first.data()), c.first.size(), data, replies);
        filter.NothingMore(data);
        EXPECT_EQ(data, c.dataFirst);
        filter.FromFar(reinterpret_cast<const uint8_t*>(c.then.data()), c.then.size(), data, replies);
        filter.NothingMore(data);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(filter.Active(), c.telnet);
    }
}

TEST(TelnetFilter, ANewCallDecidesAfresh) {
    TelnetFilter filter;
    std::string data, replies;
    const uint8_t offer[] = {0xff, 0xfb, 0x03};
    filter.Reset();
    filter.FromFar(offer, 3, data, replies);
    EXPECT_TRUE(filter.Active());
    filter.Reset();
    EXPECT_FALSE(filter.Active());
    data.clear();
    const uint8_t raw[] = {'x', 0xff, 0xfb, 0x03};
    filter.FromFar(raw, 4, data, replies);
    EXPECT_EQ(data, "x\xff\xfb\x03");
    EXPECT_FALSE(filter.Active());
}

// The far end's bytes through the filter in reads of chunk bytes.
void FeedInReads(TelnetFilter& filter, const std::string& far, size_t chunk, std::string& data, std::string& replies,
                 std::vector<std::string>& subs) {
    for (size_t at = 0; at < far.size(); at += chunk) {
        const std::string piece = far.substr(at, chunk);
        filter.FromFar(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), data, replies, &subs);
    }
}

// Our own requests: answered without a reply, whether agreed or refused, and
// subnegotiations handed over whole with IAC IAC undoubled, in any split.
TEST(TelnetFilter, OurRequestsAndTheSubnegotiationsAnsweringThem) {
    const std::string far = B("\xff\xfd\x2c\xff\xfe\x00\xff\xfc\x00" "a\xff\xfa\x2c\x65\xff\xff\xff\xf0"
                              "b\xff\xfa\x2c\x6b\x30\xff\xf0" "c");
    for (size_t chunk : {far.size(), size_t(1), size_t(2), size_t(5)}) {
        TelnetFilter filter;
        filter.Reset(true);
        filter.AllowOurs(0x2c);
        std::string wire;
        filter.Offer(0x2c, wire);
        filter.Offer(0x00, wire);
        filter.Ask(0x00, wire);
        EXPECT_EQ(wire, B("\xff\xfb\x2c\xff\xfb\x00\xff\xfd\x00"));
        std::string data, replies;
        std::vector<std::string> subs;
        FeedInReads(filter, far, chunk, data, replies, subs);
        SCOPED_TRACE(chunk);
        EXPECT_EQ(data, "abc");
        EXPECT_EQ(replies, "");
        EXPECT_TRUE(filter.WeDo(0x2c));
        EXPECT_FALSE(filter.Refused(0x2c));
        EXPECT_FALSE(filter.WeDo(0x00));
        EXPECT_FALSE(filter.TheyDo(0x00));
        EXPECT_TRUE(filter.Refused(0x00));
        EXPECT_EQ(subs, (std::vector<std::string>{B("\x2c\x65\xff"), B("\x2c\x6b\x30")}));
    }
}

// A far end that never closes its subnegotiation, or makes one without
// end, costs no memory beyond the longest one of ours: it is dropped, and
// what follows its IAC SE is taken as before.
TEST(TelnetFilter, AnEndlessSubnegotiationIsDropped) {
    const std::string endless = B("\xff\xfa\x2c\x0a") + std::string(1 << 20, 'x') + B("\xff\xff\xff\xf0");
    const std::string far = endless + B("a\xff\xfa\x2c\x6b\x30\xff\xf0" "b");
    for (size_t chunk : {far.size(), size_t(4096)}) {
        TelnetFilter filter;
        filter.Reset(true);
        std::string data, replies;
        std::vector<std::string> subs;
        FeedInReads(filter, far, chunk, data, replies, subs);
        SCOPED_TRACE(chunk);
        EXPECT_EQ(data, "ab");
        ASSERT_EQ(subs.size(), 1u);
        EXPECT_EQ(subs[0], B("\x2c\x6b\x30"));
    }
    // The longest kept is whole.
    TelnetFilter filter;
    filter.Reset(true);
    const std::string longest(TelnetFilter::kMaxSubnegotiation, 'y');
    const std::string far2 = "\xff\xfa" + longest + "\xff\xf0";
    std::string data, replies;
    std::vector<std::string> subs;
    filter.FromFar(reinterpret_cast<const uint8_t*>(far2.data()), far2.size(), data, replies, &subs);
    EXPECT_EQ(subs, std::vector<std::string>{longest});
}

}  // namespace
