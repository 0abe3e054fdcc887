// setupu_form.cpp - the settings of the setup form, its label and its gauge.
#include "primer/setupu_form.h"

const TForm1Resource Form1Resource = {
    {"Setup", 312, 81, bsSingle, 0, poScreenCenter, "MS Sans Serif", -11, clWindowText, 0},
    {8, 6, 304, 41, false, true,
     "Please wait while Varnel prepares the Varnel Installation Wizard to guide you through the "
     "rest of the installation process."},
    {8, 48, 297, 24, clNavy, 0},
};
