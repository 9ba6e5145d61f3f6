// The control protocol's framing and requests: lines split across reads,
// line ends, blank lines, the refusal of what is not a request, and the
// overlong line that closes the connection.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "frontend/control/protocol.h"

using control::Connection;
using nlohmann::json;

namespace {

// A connection with the test as its client.
struct Pair {
    // Both ends are non-blocking, so a read from an empty socket returns at once and ReadAll can
    // stop there. One end goes to the Connection and the other stays with the test.
    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        connection = std::make_unique<Connection>(fds[0]);
        client = fds[1];
    }
    // A test that closes the client itself sets it to -1, so this close then fails harmlessly and
    // cannot hit a descriptor number used again since.
    ~Pair() { close(client); }
    void Write(const std::string& bytes) { ASSERT_EQ(write(client, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Takes only what has already been sent: read gives -1 when the socket is empty and 0 at its
    // end, and either ends the loop. A reply still waiting for Flush is not seen.
    std::string ReadAll() {
        std::string out;
        char b[65536];
        ssize_t n;
        while ((n = read(client, b, sizeof b)) > 0) out.append(b, size_t(n));
        return out;
    }
    std::unique_ptr<Connection> connection;
    int client = -1;
};

}  // namespace

TEST(ControlProtocol, LinesAreFramedWhateverTheReadsAndLineEnds) {
    Pair p;
    std::string line;
    p.Write("{\"request\":");
    p.connection->Read();
    EXPECT_FALSE(p.connection->NextLine(line)) << "half a line is not a request";
    // This finishes the half line kept from the first Read, then adds an empty line, a line of
    // blanks and a second request. One Read takes them all, and NextLine has to hand them out one
    // at a time without the carriage return.
    p.Write("\"screen\"}\r\n\n  \t\n{\"request\":\"type\"}\n");
    p.connection->Read();
    ASSERT_TRUE(p.connection->NextLine(line));
    EXPECT_EQ(line, "{\"request\":\"screen\"}");
    ASSERT_TRUE(p.connection->NextLine(line)) << "blank lines are skipped";
    EXPECT_EQ(line, "{\"request\":\"type\"}");
    EXPECT_FALSE(p.connection->NextLine(line));
    EXPECT_FALSE(p.connection->Gone());
    close(p.client);
    p.client = -1;
    p.connection->Read();
    EXPECT_TRUE(p.connection->Gone()) << "the client left";
}

TEST(ControlProtocol, AnOverlongLineIsRefusedAndClosesTheConnection) {
    Pair p;
    // One byte over the limit and no line end, so the length alone must bring the refusal.
    p.Write(std::string(control::kMaxLine + 1, 'x'));
    p.connection->Read();
    EXPECT_FALSE(p.connection->WantsRead());
    EXPECT_FALSE(p.connection->Gone()) << "not before the refusal has gone";
    p.connection->Flush();
    EXPECT_TRUE(p.connection->Gone());
    json reply = json::parse(p.ReadAll());
    EXPECT_FALSE(reply["ok"].get<bool>());
    // The request's name was never known. Indexing a missing key also gives null here, so a
    // refusal without "reply" passes too.
    EXPECT_TRUE(reply["reply"].is_null());
}

TEST(ControlProtocol, WhatIsNotARequestIsRefusedWithItsId) {
    struct Case {
        const char* line;
        json id;  // given back, or null
    };
    const Case cases[] = {
        {"not json", nullptr},
        {"[1,2]", nullptr},
        {"\"screen\"", nullptr},
        {"{\"id\":4}", 4},
        {"{\"request\":7,\"id\":\"x\"}", "x"},
    };
    for (const Case& c : cases) {
        control::Request request;
        json refusal;
        EXPECT_FALSE(control::ParseRequest(c.line, request, refusal)) << c.line;
        EXPECT_FALSE(refusal["ok"].get<bool>()) << c.line;
        EXPECT_FALSE(refusal["error"].get<std::string>().empty()) << c.line;
        EXPECT_TRUE(refusal["reply"].is_null()) << c.line;
        // A line with no id compares as null, whether the refusal leaves the id out or gives null.
        EXPECT_EQ(refusal.value("id", json()), c.id) << c.line;
    }
    control::Request request;
    json refusal;
    ASSERT_TRUE(control::ParseRequest("{\"request\":\"screen\",\"id\":[1]}", request, refusal));
    json reply = control::ReplyTo(request);
    // The id need not be a number or a string: the array [1] comes back as an array.
    EXPECT_EQ(reply, (json{{"reply", "screen"}, {"ok", true}, {"id", {1}}}));
}

// Copying or writing a value recurses as deep as it nests: a request nested
// deeper than the limit is refused before it is built (a deep "id" would
// overflow the stack when given back). Brackets in strings do not count.
TEST(ControlProtocol, ARequestNestedTooDeepIsRefused) {
    auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    struct Case {
        std::string line;
        bool taken;
    };
    // The request's own braces are one level, so kMaxDepth - 1 brackets inside them just reach the
    // limit and one more passes it. The row of open braces never closes, yet must be refused for
    // its depth. In the last case an escaped quote stands before more braces, which still belong
    // to the string.
    const Case cases[] = {
        {"{\"request\":\"screen\",\"id\":" + nested(control::kMaxDepth - 1) + "}", true},
        {"{\"request\":\"screen\",\"id\":" + nested(control::kMaxDepth) + "}", false},
        {"{\"request\":\"screen\",\"id\":" + nested(100000) + "}", false},
        {"{\"request\":\"screen\",\"id\":" + std::string(100000, '{'), false},
        {"{\"request\":\"type\",\"text\":\"" + std::string(1000, '[') + "\\\"{{\"}", true},
    };
    for (const Case& c : cases) {
        control::Request request;
        json refusal;
        EXPECT_EQ(control::ParseRequest(c.line, request, refusal), c.taken) << c.line.substr(0, 80);
        if (c.taken) {
            EXPECT_EQ(control::ReplyTo(request).value("id", json()), request.body.value("id", json()));
        } else {
            // Here the id is left out, unlike in the other refusals, since it may itself be the
            // part nested too deep.
            EXPECT_FALSE(refusal.contains("id"));
            EXPECT_NE(refusal["error"].get<std::string>().find("nested deeper than 64"), std::string::npos)
                << refusal.dump();
        }
    }
}
