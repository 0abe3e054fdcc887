// sample_dialog.h - control numbers of the driver's own sample dialog.
#pragma once

#define IDD_SAMPLE 300
#define IDC_SAMPLE_PROMPT 301
#define IDC_SAMPLE_LIST 302
#define IDC_SAMPLE_EDIT 303
