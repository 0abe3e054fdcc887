// process.cpp - what running a program means on every host; the starting and waiting is in
// posix/process.cpp and win32/process.cpp.
#include "tests/support/process.h"

#include <algorithm>
#include <sstream>

namespace test {

std::vector<std::string> RunResult::lines() const {
    std::vector<std::string> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

bool RunResult::has_line(const std::string& line) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

RunResult run(const Command& command) {
    return start(command).wait();
}

}  // namespace test
