// extract.cpp - a setup package's contents written into a directory instead of being run.
#include "primer/extract.h"

#include "platform/finally.h"
#include "platform/sysutils.h"
#include "primer/handoff.h"

namespace {

// The component's own making of a member's directories, for the target directory itself.
class TTargetMaker : public TSqueezer {
  public:
    using TSqueezer::ForceDirectoryPath;
};

}  // namespace

std::string MakeExtractTarget(const std::string& Directory) {
    if (Directory.empty())
        throw Exception("--extract needs the directory to write the setup files into");
    std::string Target = Backslashed(Directory);
    if (Target.back() != '\\')
        Target += '\\';
    TSqueezer Placer;
    Placer.SetTargetPath(Target);
    if (Placer.TargetPath() != Target)
        throw Exception("The directory's path is longer than " +
                        std::to_string(kShortStringMax - 1) + " characters: " + Directory);
    try {
        TTargetMaker().ForceDirectoryPath(Target);
    } catch (const EInOutError&) {
        throw Exception("Cannot create the directory " + Directory);
    }
    return Target;
}

void ExpandEveryMember(const std::string& ArchivePath, const std::string& Target,
                       const TShowProgressEvent& OnProgress, std::vector<std::string>& Refusals) {
    TSqueezer Squeezer;
    Squeezer.SetTargetPath(Target);
    Squeezer.MakeDirectories = true;
    // A file that cannot be made is an error, not a member passed over in silence.
    Squeezer.ExceptionOnFileError = true;
    Squeezer.OnShowProgress = OnProgress;
    Squeezer.OnCheckFile = TFilenameCheckEvent([&](std::string& Path, TCProcessMode) {
        const TMemberPlace Place = PlaceMember(Target, Path, kWindowsNames);
        if (!Place.refusal.empty()) {
            Refusals.push_back(Place.name + ": " + Place.refusal);
            Path.clear();
            return;
        }
        Path = Place.path;
    });
    Squeezer.ExpandArchiveFile(ArchivePath, nullptr);
}
