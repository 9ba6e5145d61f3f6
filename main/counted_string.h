// The system's string: a counted string of at most 255 characters held in
// place (a length byte and the characters), so that building and passing
// texts never touches the heap. Like a Pascal string it keeps what fits and
// drops the rest: whatever is assigned or appended beyond 255 characters is
// cut off.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct CountedString {
    static constexpr std::size_t Capacity = 255;
    static constexpr std::size_t npos = std::string_view::npos;

    uint8_t count = 0;
    char chars[Capacity] = {};

    constexpr CountedString() = default;
    constexpr explicit CountedString(std::string_view text) { assign(text); }
    constexpr explicit CountedString(const char* text) { assign(std::string_view(text)); }

    constexpr CountedString& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    constexpr CountedString& operator=(const char* text) { return *this = std::string_view(text); }

    constexpr void assign(std::string_view text) {
        const std::size_t n = text.size() < Capacity ? text.size() : Capacity;
        for (std::size_t i = 0; i < n; ++i) chars[i] = text[i];
        count = uint8_t(n);
    }

    constexpr std::size_t size() const { return count; }
    constexpr std::size_t length() const { return count; }
    constexpr bool empty() const { return count == 0; }
    constexpr void clear() { count = 0; }
    constexpr const char* data() const { return chars; }
    constexpr const char* begin() const { return chars; }
    constexpr const char* end() const { return chars + count; }
    constexpr char operator[](std::size_t i) const { return chars[i]; }
    constexpr char& operator[](std::size_t i) { return chars[i]; }
    constexpr char back() const { return chars[count - 1]; }

    // A character more, dropped when the string is full.
    constexpr void push_back(char c) {
        if (count < Capacity) chars[count++] = c;
    }
    constexpr CountedString& append(std::string_view text) {
        for (char c : text) {
            if (count == Capacity) break;
            chars[count++] = c;
        }
        return *this;
    }
    constexpr CountedString& operator+=(std::string_view text) { return append(text); }
    constexpr CountedString& operator+=(const CountedString& text) { return append(text.view()); }
    constexpr CountedString& operator+=(const char* text) { return append(std::string_view(text)); }
    constexpr CountedString& operator+=(char c) {
        push_back(c);
        return *this;
    }

    // Cut to n characters, or filled up to n with c.
    constexpr void resize(std::size_t n, char c = ' ') {
        if (n > Capacity) n = Capacity;
        for (std::size_t i = count; i < n; ++i) chars[i] = c;
        count = uint8_t(n);
    }

    // Up to n characters from pos; a position beyond the end gives the empty
    // string.
    constexpr CountedString substr(std::size_t pos = 0, std::size_t n = npos) const {
        CountedString part;
        if (pos < count) part.assign(view().substr(pos, n));
        return part;
    }
    constexpr std::size_t find(std::string_view text, std::size_t pos = 0) const { return view().find(text, pos); }
    constexpr std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }

    constexpr std::string_view view() const { return std::string_view(chars, count); }
    constexpr operator std::string_view() const { return view(); }
    // For code outside the program (tests, the platform) that keeps
    // std::string; the program itself never converts.
    operator std::string() const { return std::string(view()); }

    friend constexpr bool operator==(const CountedString& a, const CountedString& b) { return a.view() == b.view(); }
    friend constexpr bool operator==(const CountedString& a, std::string_view b) { return a.view() == b; }
    friend constexpr bool operator==(const CountedString& a, const char* b) { return a.view() == std::string_view(b); }
    friend constexpr std::strong_ordering operator<=>(const CountedString& a, const CountedString& b) {
        return a.view() <=> b.view();
    }
    friend constexpr std::strong_ordering operator<=>(const CountedString& a, std::string_view b) {
        return a.view() <=> b;
    }
    friend constexpr std::strong_ordering operator<=>(const CountedString& a, const char* b) {
        return a.view() <=> std::string_view(b);
    }

    friend constexpr CountedString operator+(const CountedString& a, const CountedString& b) {
        CountedString s = a;
        s.append(b.view());
        return s;
    }
    friend constexpr CountedString operator+(const CountedString& a, std::string_view b) {
        CountedString s = a;
        s.append(b);
        return s;
    }
    friend constexpr CountedString operator+(std::string_view a, const CountedString& b) {
        CountedString s(a);
        s.append(b.view());
        return s;
    }
    friend constexpr CountedString operator+(const CountedString& a, const char* b) { return a + std::string_view(b); }
    friend constexpr CountedString operator+(const char* a, const CountedString& b) { return std::string_view(a) + b; }
    friend constexpr CountedString operator+(const CountedString& a, char c) {
        CountedString s = a;
        s.push_back(c);
        return s;
    }
};

// The decimal text of a number, as Str gives it.
constexpr CountedString NumberString(int32_t value) {
    char digits[11] = {};
    int n = 0;
    uint32_t magnitude = value < 0 ? uint32_t(0) - uint32_t(value) : uint32_t(value);
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    CountedString text;
    if (value < 0) text.push_back('-');
    while (n > 0) text.push_back(digits[--n]);
    return text;
}
