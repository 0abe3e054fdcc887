// inifiles.h - TIniFile, the class library's access to one INI file.
//
// Every operation goes straight to the file through the profile functions of
// win16.h; the object holds nothing but the file's name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes.h"
#include "platform/sysutils.h"

// A write to an INI file failed.
class EIniFileException : public Exception {
  public:
    using Exception::Exception;
};

class TIniFile : public TObject {
  public:
    explicit TIniFile(std::string FileName) : file_name_(std::move(FileName)) {}
    const std::string& FileName() const { return file_name_; }

    // Section and key names are cut to 127 characters. A failed write raises
    // EIniFileException "Unable to write to <file name>".
    void WriteString(const std::string& Section, const std::string& Ident,
                     const std::string& Value);
    // Writes the value as signed decimal text.
    void WriteInteger(const std::string& Section, const std::string& Ident, std::int32_t Value);
    // The key's value (up to 2047 characters), or Default when there is none.
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default);
    // The key's value read as signed decimal text, or Default when there is
    // none or it is no such number.
    std::int32_t ReadInteger(const std::string& Section, const std::string& Ident,
                             std::int32_t Default);
    // Adds the key names of the section to Strings, in file order, each cut
    // to 255 characters; names beyond the first 8192 bytes are lost.
    void ReadSection(const std::string& Section, TStrings& Strings);

  private:
    std::string file_name_;
};
