// setupu_form.h - the form resource of TForm1: the settings it is made with.
#pragma once

#include <cstdint>

#include "platform/forms.h"

// Plain aggregates that setupu_form.cpp fills by position and the TForm1 constructor copies into
// the live form, label and gauge, so reordering or inserting a field here means changing the
// initializer there in the same way.
struct TLabelResource {
    int Left, Top, Width, Height;
    bool AutoSize;
    bool WordWrap;
    const char* Caption;
};

struct TGaugeResource {
    int Left, Top, Width, Height;
    TColor ForeColor;
    std::int32_t Progress;
};

struct TFormResource {
    const char* Caption;
    int ClientWidth, ClientHeight;
    TFormBorderStyle BorderStyle;
    TBorderIcons BorderIcons;
    TPosition Position;
    const char* FontName;
    int FontHeight;
    TColor FontColor;
    TFontStyles FontStyle;
};

struct TForm1Resource {
    TFormResource Form;
    TLabelResource Label1;
    TGaugeResource ProgressBar;
};

extern const TForm1Resource Form1Resource;
