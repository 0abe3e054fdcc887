// profile.cpp - WritePrivateProfileString and GetPrivateProfileString over the file services.
//
// The same on every host, so that an INI file reads and writes alike
// everywhere. A write rewrites the whole file, keeping every other line as
// it stood and the file's line ends (new files get "\n"). A name or value
// that would break the line structure (a line break, "]" in a section name,
// "=" in a key) is refused rather than written, so that no text can plant a
// line of its own in the file.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysutils.h"
#include "platform/win16.h"

namespace {

using win16::BOOL;

struct IniText {
    std::vector<std::string> lines;  // without their line ends
    std::string eol = "\n";
};

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Reads the file's lines; a missing file reads as empty. False when the file
// exists but cannot be read.
bool ReadIni(const std::string& path, IniText& ini) {
    const THandle h = FileOpen(path, fmOpenRead | fmShareDenyWrite);
    if (h == kInvalidHandle)
        return !FileExists(path);
    std::string text;
    char chunk[8192];
    std::int64_t n = 0;
    while ((n = FileRead(h, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    FileClose(h);
    if (n < 0)
        return false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            if (ini.lines.empty())
                ini.eol = "\r\n";
        }
        ini.lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

bool WriteIni(const std::string& path, const IniText& ini) {
    std::string text;
    for (const std::string& line : ini.lines)
        text += line + ini.eol;
    const THandle h = FileCreate(path);
    if (h == kInvalidHandle)
        return false;
    const auto size = static_cast<std::int64_t>(text.size());
    const bool written = FileWrite(h, text.data(), size) == size;
    FileClose(h);
    return written;
}

// The name of a section header line, or false for any other line.
bool SectionOf(const std::string& line, std::string& name) {
    const std::string_view t = Trim(line);
    if (t.empty() || t.front() != '[')
        return false;
    const std::string_view inner = t.substr(1);
    name = std::string(Trim(inner.substr(0, inner.find(']'))));
    return true;
}

// The key of a key line ("key=value", not a comment), or false.
bool KeyOf(const std::string& line, std::string& key, std::string& value) {
    const std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return false;
    const auto eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = std::string(Trim(t.substr(0, eq)));
    value = std::string(Trim(t.substr(eq + 1)));
    return !key.empty();
}

// The lines [first, last) of the first section of that name; first is the
// header's index, or lines.size() when there is no such section.
void FindSection(const IniText& ini, const std::string& section, std::size_t& first,
                 std::size_t& last) {
    const std::size_t count = ini.lines.size();
    std::string name;
    first = count;
    for (std::size_t i = 0; i < count; ++i)
        if (SectionOf(ini.lines[i], name) && CompareText(name, section) == 0) {
            first = i;
            break;
        }
    last = count;
    for (std::size_t i = first + 1; i < count; ++i)
        if (SectionOf(ini.lines[i], name)) {
            last = i;
            break;
        }
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Copies text, cut to fit, zero-terminated, and returns the count copied.
int CopyCut(std::string_view text, char* buffer, int size) {
    const auto n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

namespace win16 {

BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file) {
    if (section == nullptr || key == nullptr || value == nullptr || file == nullptr)
        return FALSE;
    const std::string s = section, k = key, v = value;
    if (HasLineBreak(s) || HasLineBreak(k) || HasLineBreak(v) || s.find(']') != std::string::npos ||
        k.find('=') != std::string::npos || Trim(k).empty() || Trim(k).front() == ';' ||
        Trim(k).front() == '[')
        return FALSE;
    IniText ini;
    if (!ReadIni(file, ini))
        return FALSE;
    const std::string entry = k + "=" + v;
    const std::string wanted(Trim(k));
    std::size_t first = 0, last = 0;
    FindSection(ini, s, first, last);
    if (first == ini.lines.size()) {
        if (!ini.lines.empty() && !Trim(ini.lines.back()).empty())
            ini.lines.emplace_back();
        ini.lines.push_back("[" + s + "]");
        ini.lines.push_back(entry);
        return WriteIni(file, ini) ? TRUE : FALSE;
    }
    std::string line_key, line_value;
    std::size_t insert_at = first + 1;
    for (std::size_t i = first + 1; i < last; ++i) {
        if (KeyOf(ini.lines[i], line_key, line_value) && CompareText(line_key, wanted) == 0) {
            ini.lines[i] = entry;
            return WriteIni(file, ini) ? TRUE : FALSE;
        }
        if (!Trim(ini.lines[i]).empty())
            insert_at = i + 1;
    }
    ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
    return WriteIni(file, ini) ? TRUE : FALSE;
}

int GetPrivateProfileString(const char* section, const char* key, const char* default_value,
                            char* buffer, int size, const char* file) {
    if (buffer == nullptr || size <= 0)
        return 0;
    IniText ini;
    if (section == nullptr || file == nullptr || !ReadIni(file, ini))
        ini.lines.clear();
    std::size_t first = 0, last = 0;
    FindSection(ini, section != nullptr ? section : "", first, last);
    std::string line_key, line_value;
    if (key == nullptr) {
        std::string names;
        for (std::size_t i = first + 1; i < last; ++i)
            if (KeyOf(ini.lines[i], line_key, line_value))
                names += line_key + '\0';
        names += '\0';
        if (names.size() <= static_cast<std::size_t>(size)) {
            std::memcpy(buffer, names.data(), names.size());
            return static_cast<int>(names.size() - 1);
        }
        if (size < 2) {
            buffer[0] = '\0';
            return 0;
        }
        std::memcpy(buffer, names.data(), static_cast<std::size_t>(size - 2));
        buffer[size - 2] = '\0';
        buffer[size - 1] = '\0';
        return size - 2;
    }
    for (std::size_t i = first + 1; i < last; ++i)
        if (KeyOf(ini.lines[i], line_key, line_value) && CompareText(line_key, key) == 0)
            return CopyCut(line_value, buffer, size);
    return CopyCut(default_value != nullptr ? default_value : "", buffer, size);
}

}  // namespace win16
