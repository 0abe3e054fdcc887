// extract.h - a setup package's contents written into a directory instead of being run.
//
// primer --extract DIR writes the setup archive's members as squeeze x writes them, through
// the component and with the same refusals (PlaceMember), and the data archive as one file,
// and starts nothing.
#pragma once

#include <string>
#include <vector>

#include "squeezer/squeezer.h"

// The file in the target directory into which the data archive is written whole.
constexpr const char* kDataArchiveName = "data.sqz";

// Directory (a path as the user gives it) in the programs' form with a trailing backslash, as
// the component's TargetPath takes it, made with its parents where it is missing. Raises an
// Exception that names it when it cannot be made or is longer than the component takes.
std::string MakeExtractTarget(const std::string& Directory);

// Expands every member of the archive file ArchivePath below Target (MakeExtractTarget), each
// where PlaceMember places it (on Windows renamed where Windows would refuse the name), its
// directories made as needed. A member that would land outside Target, whose path would pass
// 255 characters or that would be written through a link is left out, and "NAME: reason"
// added to Refusals. An error of the component (a damaged archive, a bad checksum, too little
// room, a file that cannot be made) is raised.
void ExpandEveryMember(const std::string& ArchivePath, const std::string& Target,
                       const TShowProgressEvent& OnProgress, std::vector<std::string>& Refusals);
