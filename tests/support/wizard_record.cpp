// wizard_record.cpp - the test wizard's record, read as text (its lines end in CR LF on Windows).
#include "tests/support/wizard_record.h"

#include <fstream>

namespace test {

std::map<std::string, std::vector<std::string>> wizard_record(const std::string& path) {
    std::map<std::string, std::vector<std::string>> record;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        record[line.substr(0, eq)].push_back(eq == std::string::npos ? "" : line.substr(eq + 1));
    }
    return record;
}

std::string wizard_value(const std::string& path, const std::string& key) {
    const auto record = wizard_record(path);
    const auto found = record.find(key);
    return found == record.end() ? "" : found->second.front();
}

}  // namespace test
