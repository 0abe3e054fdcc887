// main.cpp - primer's start-up: the application, its one form and the message loop.
#include <cstring>

#include "platform/forms.h"
#include "platform/win16.h"
#include "primer/setupu.h"

int main(int argc, char** argv) {
    TApplication SetupApplication;
    Application->Title = "Varnel Setup Utility";
    // The form has no close box: after the standard error report the
    // program ends by itself, with an exit code that tells of the failure.
    // Where the host has a console, the error is said there too.
    Application->OnException =
        TEvent<void(TObject*, const Exception&)>([](TObject*, const Exception& E) {
            Application->ShowException(E);
            win16::ReportOnConsole(E.Message().c_str());
            Application->ExitCode = kExitError;
            Application->Terminate();
        });
    Application->CreateForm(Form1);
    // --extract DIR, alone, writes the package's contents into DIR instead of
    // running it; whatever else primer is started with goes on to the wizard.
    if (argc == 3 && std::strcmp(argv[1], "--extract") == 0)
        Form1->ExtractTo(argv[2]);
    else if (argc > 1)
        Form1->WizardArguments.assign(argv + 1, argv + argc);
    return Application->Run();
}
