// dlg32.h - resource and control numbers of keldra's dialog and icon.
//
// Included by the resource script as well as by the code, so it holds only #define lines
// (the resource compiler understands nothing else).
#pragma once

// The target-directory dialog.
#define IDD_TARGET 200
// The program's icon group.
#define IDI_MAIN 10

// Static text showing the current path (filled by DlgDirListA).
#define IDC_TARGET_PATH 101
// List box of drives and directories.
#define IDC_DIR_LIST 103
// Group box framing the contents list.
#define IDC_CONTENTS_GROUP 104
// List box of the archive's contents and, during extraction, of the members extracted.
#define IDC_CONTENTS_LIST 105
// Edit box for the name of a directory to make.
#define IDC_NEW_DIR_NAME 106
// Push button that makes the directory named in IDC_NEW_DIR_NAME.
#define IDC_MAKE_DIR 107
// Static text with the current status or the last line added.
#define IDC_STATUS 201
