// archive_file.h - the fixture of the tests of the bootstrap's expansion: a directory of the
// test's own in which LZH archives of given members are written.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "squeezer/squeezer.h"
#include "squeezer/writer.h"
#include "tests/squeezer/bytes.h"
#include "tests/support/temp_dir.h"

class ArchiveFileTest : public test::TempDirTest {
  protected:
    // Writes an LZH archive of the given members (name, text) to name and returns its path.
    std::string Archive(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& members) {
        const std::string path = Path(name);
        TFileStream file(path, fmCreate);
        TArchiveWriter writer(file, kMethodLzh);
        for (const auto& [member, text] : members) {
            TMemoryStream data = TextStream(text);
            writer.AddStream(member, data, data.Size(), 0x58A10000, faArchive);
        }
        return path;
    }
    const TShowProgressEvent NoProgress;
};
