// squeezer_archive - fuzzes the archive reader: an input is scanned, tested and expanded as an
// archive.
//
// Expansion writes into a scratch directory of this process (a test::TempDir in the system's
// temporary directory), emptied before every input. Its OnCheckFile handler places members as the extractors do
// (PlaceMember, with or without the Windows renaming), and the free space the
// component sees is small, so that a header announcing gigabytes ends in
// EInsufficientDiskSpace instead of a gigabyte of output. The last input byte
// picks the component's settings.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "squeezer/squeezer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Room a member may take in the scratch directory, on top of the file it replaces.
constexpr std::int64_t kScratchFree = 64 * 1024;
// Inputs whose listed members expand to more than this skip the test pass,
// which has no free-space check to stop it.
constexpr std::int64_t kTestPassLimit = 4 * 1024 * 1024;

class ScratchSqueezer : public TSqueezer {
  protected:
    std::int64_t PathFreeBytes(const std::string&) override { return kScratchFree; }
};

// The scratch directory of this process, removed with what is in it when the process ends.
class Scratch {
  public:
    const std::string& Path() const { return temp_.path(); }
    // Removes what the last input expanded; a member made read-only gets its owner's
    // permissions back first.
    void Empty() const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(temp_.path(), error)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
            fs::remove_all(entry.path(), error);
        }
    }

  private:
    test::TempDir temp_{fs::temp_directory_path().string(), "squeezer-fuzz"};
};

Scratch scratch;

// A custom method that copies some of its stored bytes, so that members which
// read less or more than their stored size reach the walk.
void CopySome(TStream& dest, TStream& source, std::int32_t stored_size, std::int32_t,
              const std::string& id, std::int32_t& checksum) {
    std::uint8_t buffer[64];
    const std::int64_t want = (stored_size + static_cast<std::int64_t>(id.size())) % 65;
    const std::int64_t got = source.Read(buffer, want);
    dest.WriteBuffer(buffer, got);
    for (std::int64_t i = 0; i < got; ++i)
        checksum += buffer[i];
}

void Configure(TSqueezer& sq, std::uint8_t settings) {
    sq.Key = (settings & 1) != 0 ? 0x1234 : 0;
    sq.ExceptionOnFileError = (settings & 2) != 0;
    sq.MakeDirectories = (settings & 4) == 0;
    if ((settings & 8) != 0) {
        sq.OnExpand = TExpandEvent(CopySome);
        sq.OnRecognize = TRecognizeEvent(
            [](const std::string& id, bool& recognized) { recognized = id[0] == 'X'; });
    }
    sq.OnShowProgress = TShowProgressEvent([settings](std::int32_t& percent) {
        // Now and then the handler ends a member's input early.
        if ((settings & 16) != 0 && percent > 50)
            percent = -1;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t settings = size > 0 ? data[size - 1] : 0;
    TMemoryStream source;
    source.WriteBuffer(data, static_cast<std::int64_t>(size));

    ScratchSqueezer sq;
    Configure(sq, settings);
    TStringList list;
    std::int64_t listed_total = 0;
    try {
        sq.ScanArchiveStream(source, list);
    } catch (const Exception&) {
    }
    for (int i = 0; i < list.Count(); ++i)
        listed_total += static_cast<const TCompressedFileInfo*>(list.Objects(i))->ExpandedSize;
    TStringList selection;
    if ((settings & 32) != 0 && list.Count() > 0)
        selection.Add(list.Strings(list.Count() - 1));
    sq.ClearFileList(&list);

    if (listed_total <= kTestPassLimit) {
        try {
            sq.TestArchiveStream(source);
        } catch (const Exception&) {
        }
    }

    scratch.Empty();
    std::string target = scratch.Path();
    sq.SetTargetPath(target);
    target = sq.TargetPath();
    const bool windows_names = (settings & 64) != 0;
    sq.OnCheckFile = TFilenameCheckEvent([&](std::string& path, TCProcessMode) {
        const TMemberPlace place = PlaceMember(target, path, windows_names);
        path = place.refusal.empty() ? place.path : std::string();
    });
    try {
        sq.ExpandArchiveStream(source, (settings & 32) != 0 ? &selection : nullptr);
    } catch (const Exception&) {
    }
    return 0;
}
