// expand.h - ExpandOneFile: one named member of an archive file to a chosen path.
#pragma once

#include <string>

#include "platform/classes.h"
#include "squeezer/squeezer.h"

// Serves one call of ExpandOneFile: its CheckFile answers the component with
// TargetName for the wanted member and with "" (skip) for every other.
class TDummy : public TObject {
  public:
    std::string MemberName;    // the wanted member, as the caller names it
    std::string TargetName;    // where it is written
    TStringList FileList;      // the archive's members as a scan listed them
    bool TargetNamed = false;  // CheckFile has answered with TargetName

    // Wanted is the member whose offered name equals MemberName, both with
    // only A to Z folded to lower case, and which the scan listed.
    void CheckFile(std::string& filepath, TCProcessMode mode);
};

// Expands the member MemberName of the archive file ArchivePath to the file
// TargetName, reporting each percentage to OnProgress. True when the
// expansion ran to its end, whether or not the member was there; false when
// an error stopped it. What a failed call wrote to TargetName is removed (the
// component keeps a damaged file), so that a member that failed is missing,
// as one the archive lacks; a target file that was there before and that the
// call never began to replace stays. No error leaves this function; Failure,
// when given, receives the message of the error that stopped it.
bool ExpandOneFile(const std::string& ArchivePath, const std::string& MemberName,
                   const std::string& TargetName, const TShowProgressEvent& OnProgress,
                   std::string* Failure = nullptr);
