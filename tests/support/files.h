// files.h - whole files for tests: read, written, listed, and their modification times.
//
// Paths are taken as the host's narrow strings, as the programs under test take them (on
// Windows in the ANSI code page), so that a test names a file the same way the code it
// checks does.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "tests/support/bytes.h"

namespace test {

// The whole content of the file at path; "" (none) when it cannot be read, so that a test
// compares what should be there in one expression, a missing file included.
std::string read_file(const std::string& path);
Bytes read_bytes(const std::string& path);

// Makes data the whole content of the file at path, creating the directories above it that
// are missing. Throws std::runtime_error when the file cannot be written, which fails the
// test that asked for it.
void write_file(const std::string& path, std::string_view data);
void write_file(const std::string& path, const Bytes& data);

// Every regular file below root, by its path relative to root with "/" between the parts,
// with its content.
std::map<std::string, std::string> file_tree(const std::string& root);

// The modification time of the file at path in seconds since 1970, or -1 when there is no
// such file.
long long mtime_of(const std::string& path);

}  // namespace test
