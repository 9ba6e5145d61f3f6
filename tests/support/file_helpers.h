// Temporary directories and whole-file reads and writes for the tests.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

// A fresh directory under /tmp, entered unless told not to, removed at the end.
struct TempDir {
    enum Where { kEnter, kStayOutside };
    explicit TempDir(Where where = kEnter) {
        char name[] = "/tmp/brantel-test-XXXXXX";
        path = mkdtemp(name);
        if (where == kEnter) std::filesystem::current_path(path);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // A name inside it.
    std::filesystem::path operator/(const std::string& name) const { return std::filesystem::path(path) / name; }
    std::string path;
};

// The whole file, byte for byte; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

inline std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// What a shell command line writes on standard output and standard error,
// and its exit status (-1 when it did not exit).
inline std::string ShellOutput(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char b[4096];
    size_t n;
    while (p && (n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
    const int s = p ? pclose(p) : -1;
    status = s >= 0 && WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}
