// argument_record.h - what argument_wizard.exe recorded: the arguments the C run time read
// from its command line, and the command line itself.
#pragma once

#include <string>
#include <vector>

#include "tests/support/files.h"

namespace argument_record {

// The arguments in the record at path, in order; line receives the command line.
inline std::vector<std::string> Read(const std::string& path, std::string& line) {
    std::vector<std::string> arguments;
    const std::string text = test::read_file(path);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string entry = text.substr(at, end - at);
        if (entry.rfind("line=", 0) == 0)
            line = entry.substr(5);
        else if (entry.rfind("arg=", 0) == 0)
            arguments.push_back(entry.substr(4));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return arguments;
}

}  // namespace argument_record
