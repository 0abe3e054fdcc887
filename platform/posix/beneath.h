// beneath.h - directories below a directory, reached without following any link.
//
// A directory that was checked once and is opened again later by its path can be swapped in
// between: renamed away, with a symbolic link put in its place, it sends the next open
// wherever the link points. Whatever writes members of an archive below a target directory
// therefore opens each member's directory from a handle of the target, a component at a time
// and never through a link, and creates the member relative to that directory's handle. What
// it opens or creates then lies below the target whatever happens to the tree meanwhile.
#pragma once

#include <cstddef>

namespace posix {

// Opens the directory at path below the directory open at base (a descriptor, or AT_FDCWD
// for the current directory). path is relative: length bytes of components separated by
// '/', none of them empty, "." or ".." (the callers' own name rules have removed those; such
// a path is refused with EINVAL). With create, a component that is missing is made (mode
// 0777, less the umask); a component made by someone else at the same moment is taken as
// found. No component is followed when it is a symbolic link. An empty path opens base
// itself again.
//
// Returns a new descriptor (O_DIRECTORY, close-on-exec), or -1 with errno set: ELOOP or
// ENOTDIR when a component is a link or not a directory, ENOENT when one is missing and
// create is false, or the error of the failed mkdirat or openat.
int OpenDirectoryBeneath(int base, const char* path, std::size_t length, bool create);

}  // namespace posix
