// wizard_record.h - what the test wizard (test_wizard.cpp) records: one "key=value" line each.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace test {

// Every key of the record at path with its values in the order written; empty when there is
// no record (yet).
std::map<std::string, std::vector<std::string>> wizard_record(const std::string& path);

// The first value of key in the record at path; "" when it has none (yet).
std::string wizard_value(const std::string& path, const std::string& key);

}  // namespace test
