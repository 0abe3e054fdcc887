// expand.cpp - ExpandOneFile and TDummy.
#include "primer/expand.h"

#include "platform/sysutils.h"
#include "primer/cleanup.h"

void TDummy::CheckFile(std::string& filepath, TCProcessMode) {
    const std::string wanted = LowerCase(MemberName);
    if (LowerCase(filepath) == wanted && FileList.IndexOf(wanted) >= 0) {
        filepath = ShortString(TargetName);
        TargetNamed = true;
    } else {
        filepath.clear();
    }
}

bool ExpandOneFile(const std::string& ArchivePath, const std::string& MemberName,
                   const std::string& TargetName, const TShowProgressEvent& OnProgress,
                   std::string* Failure) {
    const std::string Target = ShortString(TargetName);
    const bool TargetExisted = FileExists(Target);
    try {
        // Freed in reverse order: the TDummy with its list, then the component.
        TSqueezer Squeezer(nullptr);
        TDummy Dummy;
        // The list does not own the member objects that the scan attaches:
        // they are freed here also when the scan or the expansion fails.
        const TFinally ClearList([&] { Squeezer.ClearFileList(&Dummy.FileList); });
        Squeezer.ScanArchiveFile(ArchivePath, Dummy.FileList);
        Squeezer.OnShowProgress = OnProgress;
        Squeezer.OnCheckFile = TFilenameCheckEvent(&Dummy, &TDummy::CheckFile);
        Dummy.MemberName = ShortString(MemberName);
        Dummy.TargetName = Target;
        // The component checks the free space (measuring a file it would
        // replace) before it makes the member's file: a target that was there
        // before is still untouched after those two failures.
        try {
            Squeezer.ExpandArchiveFile(ArchivePath, nullptr);
        } catch (const EInsufficientDiskSpace&) {
            if (Dummy.TargetNamed && !TargetExisted)
                DeleteTempFile(Target);
            throw;
        } catch (const EInOutError&) {
            if (Dummy.TargetNamed && !TargetExisted)
                DeleteTempFile(Target);
            throw;
        } catch (...) {
            if (Dummy.TargetNamed)
                DeleteTempFile(Target);
            throw;
        }
        return true;
    } catch (const std::exception& e) {
        if (Failure != nullptr)
            *Failure = e.what();
        return false;
    }
}
