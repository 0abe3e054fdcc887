// handoff.cpp - paths of the hand-over and the wait for the wizard.
#include "primer/handoff.h"

#include "platform/forms.h"
#include "platform/sysutils.h"
#include "platform/winnames.h"

std::string WithTrailingBackslash(const std::string& Path) {
    // An empty path has no last character to test, so it becomes "\".
    if (!Path.empty() && Path.back() == '\\')
        return Path;
    return ShortString(Path + "\\");
}

std::string DirectoryPart(const std::string& Path) {
    // The colon counts as an end too, so "C:setup.ini" gives "C:". A "/" is not looked for.
    const auto last = Path.find_last_of("\\:");
    return last == std::string::npos ? std::string() : Path.substr(0, last + 1);
}

std::string ParamsFilePath(const std::string& ArchiveCopy) {
    const auto dot = ArchiveCopy.find_last_of('.');
    const auto separator = ArchiveCopy.find_last_of("\\:");
    // A dot ahead of the last separator belongs to a directory: in "C:\a.b\setup" the dot is at 4
    // and the separator at 6, so ".ini" is appended.
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
        return ShortString(ArchiveCopy.substr(0, dot) + ".ini");
    return ShortString(ArchiveCopy + ".ini");
}

bool IsPlainFileName(const std::string& Name) {
    return !Name.empty() && Name.find_first_of("\\/:") == std::string::npos;
}

bool IsLanguageKey(const std::string& Key, bool WindowsNames) {
    if (!IsPlainFileName(Key))
        return false;
    const std::string File = Key + ".lng";
    return !WindowsNames || !NeedsWindowsRename(File.data(), File.size());
}

std::string HostPath(const std::string& Path) {
    // The host's form is never longer than the path itself.
    std::vector<char> buffer(Path.size() + 1);
    win16::GetHostPath(Path.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
}

bool RunWizardAndWait(const std::string& CommandLine, const char* Param, win16::UINT ShowMode,
                      win16::HINSTANCE* Started, const std::vector<std::string>& Arguments) {
    // Holds pointers into the strings of Arguments, which must stay unchanged until ExecProgram
    // returns.
    std::vector<const char*> More;
    for (const std::string& Argument : Arguments)
        More.push_back(Argument.c_str());
    const win16::UINT instance = win16::ExecProgram(CommandLine.c_str(), Param, ShowMode,
                                                    More.data(), static_cast<int>(More.size()));
    // As with WinExec, a value below 32 is an error code, not an instance.
    if (instance < 32)
        return false;
    if (Started != nullptr)
        *Started = instance;
    // Messages are pumped at least once, even if the program has already ended, and their handlers
    // run inside this call.
    do {
        Application->ProcessMessages();
    } while (win16::GetModuleUsage(instance) != 0);
    return true;
}
