// inifiles.cpp - TIniFile over the profile functions.
#include "platform/inifiles.h"

#include <charconv>
#include <vector>

#include "platform/win16.h"

namespace {

// Section and key names handed to the profile functions.
constexpr std::size_t kNameMax = 127;
// Bytes read for one value and for a section's key names.
constexpr int kValueBuffer = 2048;
constexpr int kSectionBuffer = 8192;

// The limit counts bytes: with a max of 127, a 130-byte name loses its last 3 and a shorter one
// comes back unchanged.
std::string Cut(const std::string& s, std::size_t max) {
    return s.size() > max ? s.substr(0, max) : s;
}

}  // namespace

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
    // A zero result means failure and becomes the exception. The cut names are temporaries that
    // live until the call returns, so their pointers stay valid during it.
    if (!win16::WritePrivateProfileString(Cut(Section, kNameMax).c_str(),
                                          Cut(Ident, kNameMax).c_str(), Value.c_str(),
                                          file_name_.c_str()))
        throw EIniFileException("Unable to write to " + file_name_);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident,
                            std::int32_t Value) {
    WriteString(Section, Ident, std::to_string(Value));
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) {
    std::vector<char> buffer(kValueBuffer);
    // Default passes through the same buffer, so a long one is also cut to 2047 characters.
    const int n = win16::GetPrivateProfileString(Cut(Section, kNameMax).c_str(),
                                                 Cut(Ident, kNameMax).c_str(), Default.c_str(),
                                                 buffer.data(), kValueBuffer, file_name_.c_str());
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                   std::int32_t Default) {
    // With an empty default, a missing key and an empty value look alike; both give Default below.
    const std::string text = ReadString(Section, Ident, "");
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be a number in range: "12ab" stops at offset 2 of 4 and gives Default,
    // as do "+5", " 5" and "2147483648".
    return (text.empty() || error != std::errc() || stop != end) ? Default : value;
}

void TIniFile::ReadSection(const std::string& Section, TStrings& Strings) {
    std::vector<char> buffer(kSectionBuffer);
    // A null key asks for the section's key names, each ended by a NUL, with one more NUL after
    // the last.
    win16::GetPrivateProfileString(Cut(Section, kNameMax).c_str(), nullptr, "", buffer.data(),
                                   kSectionBuffer, file_name_.c_str());
    // For "ab\0c\0\0" p visits offsets 0 and 3, then stops at 5. Strings is not cleared first.
    for (const char* p = buffer.data(); *p != '\0'; p += std::char_traits<char>::length(p) + 1)
        Strings.Add(ShortString(p));
}
