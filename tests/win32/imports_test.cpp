// imports_test.cpp - the programs of the Windows build are linked statically:
// each imports system libraries only, keldra.exe nothing beyond KERNEL32,
// USER32 and the C run time that ships with Windows, and the programs that
// ship (the two stubs and the four tools) no function that Windows XP lacks.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/win32/driver.h"

namespace {

template <class T>
bool ReadAt(const Bytes& file, std::size_t offset, T& value) {
    if (offset > file.size() || file.size() - offset < sizeof value)
        return false;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return true;
}

// The file offset of a relative virtual address of a 32-bit PE image.
std::optional<std::size_t> OffsetOf(const std::vector<IMAGE_SECTION_HEADER>& sections, DWORD rva) {
    for (const IMAGE_SECTION_HEADER& s : sections)
        if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData)
            return std::size_t{s.PointerToRawData} + (rva - s.VirtualAddress);
    return std::nullopt;
}

// The zero-terminated text at a relative virtual address; lower_case folds A to Z.
std::string TextAt(const Bytes& file, const std::vector<IMAGE_SECTION_HEADER>& sections, DWORD rva,
                   bool lower_case) {
    std::string text;
    const std::optional<std::size_t> at = OffsetOf(sections, rva);
    for (std::size_t i = at.value_or(file.size()); i < file.size() && file[i] != 0; ++i)
        text.push_back(static_cast<char>(
            lower_case && file[i] >= 'A' && file[i] <= 'Z' ? file[i] + 32 : file[i]));
    return text;
}

// What a 32-bit PE file imports: for each library, by its name in lower case, the names of
// the functions taken from it ("#n" for one taken by its ordinal n). Empty for a file that is
// not one.
using ImportTable = std::map<std::string, std::set<std::string>>;

ImportTable Imports(const std::string& path) {
    const Bytes file = test::read_bytes(path);
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS32 nt{};
    if (!ReadAt(file, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !ReadAt(file, static_cast<std::size_t>(dos.e_lfanew), nt) ||
        nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return {};
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    const std::size_t table = static_cast<std::size_t>(dos.e_lfanew) + sizeof nt.Signature +
                              sizeof nt.FileHeader + nt.FileHeader.SizeOfOptionalHeader;
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (!ReadAt(file, table + i * sizeof(IMAGE_SECTION_HEADER), sections[i]))
            return {};

    ImportTable imports;
    const DWORD directory =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    const std::optional<std::size_t> first = OffsetOf(sections, directory);
    for (std::size_t at = first.value_or(file.size());; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor{};
        if (!ReadAt(file, at, descriptor) || descriptor.Name == 0)
            break;
        std::set<std::string>& functions = imports[TextAt(file, sections, descriptor.Name, true)];
        // The lookup table, or where a linker left none, the address table before binding.
        const DWORD lookup = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk
                                                                : descriptor.FirstThunk;
        const std::optional<std::size_t> entries = OffsetOf(sections, lookup);
        for (std::size_t e = entries.value_or(file.size());; e += sizeof(DWORD)) {
            DWORD entry = 0;
            if (!ReadAt(file, e, entry) || entry == 0)
                break;
            if ((entry & IMAGE_ORDINAL_FLAG32) != 0)
                functions.insert("#" + std::to_string(entry & 0xFFFF));
            else  // an IMAGE_IMPORT_BY_NAME: a two-byte hint, then the name
                functions.insert(TextAt(file, sections, entry + 2, false));
        }
    }
    return imports;
}

std::set<std::string> ImportedLibraries(const std::string& path) {
    std::set<std::string> names;
    for (const auto& [library, functions] : Imports(path))
        names.insert(library);
    return names;
}

// The words of text, separated by blanks.
std::set<std::string> Words(const std::string& text) {
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.insert(word);
    return words;
}

std::vector<std::string> Programs() {
    std::vector<std::string> programs;
    std::istringstream list(WINDOWS_PROGRAMS);
    for (std::string name; std::getline(list, name, ',');)
        programs.push_back(name);
    return programs;
}

// What each stub may import, by library, as names separated by blanks: functions that
// Windows XP (SP3) exports from these libraries and from its msvcrt.dll. A stub that imports
// anything else would not load there; a new import goes here only once XP is known to have it.
// GetTickCount64, which the posix thread model's run time imports, is a Vista function and so
// is not here.
const std::map<std::string, std::string> kKeldraMayImport = {
    {"kernel32.dll",
     "AttachConsole CloseHandle CreateDirectoryW CreateFileW DeleteCriticalSection "
     "DeleteFileW DosDateTimeToFileTime EnterCriticalSection FileTimeToSystemTime FormatMessageW "
     "FreeLibrary GetConsoleMode GetConsoleScreenBufferInfo GetCurrentDirectoryW "
     "GetFileAttributesW "
     "GetFileInformationByHandle GetFileType GetLastError GetModuleFileNameW GetModuleHandleA "
     "GetProcAddress GetStartupInfoA GetStdHandle GetTickCount InitializeCriticalSection "
     "LeaveCriticalSection LoadLibraryA MoveFileExW MultiByteToWideChar RemoveDirectoryW "
     "SetConsoleCtrlHandler SetCurrentDirectoryW SetFileAttributesW SetFileTime SetLastError "
     "SetUnhandledExceptionFilter Sleep SystemTimeToFileTime TlsGetValue "
     "TzSpecificLocalTimeToSystemTime VirtualProtect VirtualQuery WideCharToMultiByte "
     "WriteConsoleW WriteFile lstrcmpA lstrcpyA"},
    {"user32.dll",
     "CreateWindowExW DestroyWindow DialogBoxParamA DispatchMessageA DlgDirListW "
     "DlgDirSelectExW DrawTextW EnableWindow EndDialog GetClientRect GetDC GetDlgItem "
     "GetDlgItemTextW GetSystemMetrics GetWindowRect IsDialogMessageA MessageBoxW PeekMessageA "
     "RedrawWindow ReleaseDC SendDlgItemMessageA SendDlgItemMessageW SendMessageW "
     "SetDlgItemTextA SetDlgItemTextW SetWindowPos SetWindowTextW TranslateMessage UpdateWindow "
     "wsprintfA"},
    {"msvcrt.dll",
     "__getmainargs __initenv __p__acmdln __p__commode __p__fmode __set_app_type "
     "__setusermatherr __wgetmainargs _amsg_exit _cexit _errno _filelengthi64 _fileno "
     "_initterm _iob _onexit _wfopen abort calloc exit fclose fflush fgetpos fprintf fread "
     "free fsetpos fwrite malloc memchr memcmp memcpy memmove memset qsort rewind signal strchr "
     "strcmp strlen strncmp strrchr vfprintf wcslen"},
};

const std::map<std::string, std::string> kPrimerMayImport = {
    {"kernel32.dll",
     "AssignProcessToJobObject CloseHandle CreateDirectoryA CreateFileA CreateJobObjectA "
     "CreateProcessA CreateSemaphoreW DeleteCriticalSection DeleteFileA DosDateTimeToFileTime "
     "EnterCriticalSection FileTimeToSystemTime FindClose FindFirstFileA FindNextFileA "
     "FormatMessageA FreeLibrary GetCurrentDirectoryA GetCurrentProcess GetCurrentProcessId "
     "GetCurrentThreadId GetDiskFreeSpaceExA GetExitCodeProcess GetFileAttributesA "
     "GetFileAttributesExA GetFileInformationByHandle GetFileTime GetLastError "
     "GetModuleFileNameW GetModuleHandleA "
     "GetModuleHandleW GetProcAddress GetShortPathNameW GetStartupInfoA GetTempFileNameA "
     "GetTempPathW GetTickCount InitializeCriticalSection IsDBCSLeadByteEx LeaveCriticalSection "
     "LoadLibraryA LoadLibraryW LocalFree MulDiv MultiByteToWideChar QueryInformationJobObject "
     "QueryPerformanceCounter ReadFile ReleaseSemaphore RemoveDirectoryA ResumeThread "
     "SetCurrentDirectoryA SetEndOfFile SetFileAttributesA SetFilePointerEx SetFileTime "
     "SetLastError SetUnhandledExceptionFilter Sleep SystemTimeToFileTime "
     "SystemTimeToTzSpecificLocalTime TerminateJobObject TerminateProcess TlsAlloc TlsFree "
     "TlsGetValue TlsSetValue TzSpecificLocalTimeToSystemTime VirtualProtect VirtualQuery "
     "WaitForSingleObject WideCharToMultiByte WriteFile"},
    {"user32.dll",
     "AdjustWindowRectEx BeginPaint CreateWindowExA DefWindowProcA DestroyWindow DispatchMessageA "
     "DrawTextA EndPaint FillRect FrameRect GetClientRect GetDC GetMessageA GetSysColor "
     "GetSysColorBrush GetSystemMetrics GetWindow GetWindowLongA InflateRect InvalidateRect "
     "LoadCursorA LoadIconA MessageBoxA MsgWaitForMultipleObjectsEx PeekMessageA PostMessageA "
     "PostQuitMessage RegisterClassA ReleaseDC SendMessageA SetWindowLongA SetWindowTextA "
     "ShowWindow TranslateMessage UpdateWindow"},
    {"gdi32.dll",
     "BitBlt CreateCompatibleBitmap CreateCompatibleDC CreateFontA CreateSolidBrush DeleteDC "
     "DeleteObject GetDeviceCaps IntersectClipRect RestoreDC SaveDC SelectObject SetBkColor "
     "SetBkMode SetTextColor"},
    {"advapi32.dll",
     "AddAccessAllowedAceEx GetLengthSid GetTokenInformation InitializeAcl "
     "InitializeSecurityDescriptor OpenProcessToken SetSecurityDescriptorControl "
     "SetSecurityDescriptorDacl"},
    {"msvcrt.dll",
     "__getmainargs __initenv __mb_cur_max __p__acmdln __p__commode __p__fmode __set_app_type "
     "__setusermatherr _amsg_exit _cexit _close _errno _initterm _iob _onexit _read abort atoi "
     "calloc exit fprintf fputc fputs free fwrite localeconv malloc memchr memcmp memcpy memmove "
     "memset realloc setlocale signal strchr strcmp strerror strlen strncmp vfprintf wcslen"},
};

// The tools, built with the stubs' run time: wizrun.exe goes into every setup package, and
// the others make packages on the machines that ship them.
const std::map<std::string, std::string> kToolMayImport = {
    {"kernel32.dll",
     "CloseHandle CreateDirectoryA CreateFileA CreateFileW CreateHardLinkW CreateSemaphoreW "
     "DeleteCriticalSection DeleteFileA DeleteFileW DosDateTimeToFileTime EnterCriticalSection "
     "FileTimeToSystemTime FindClose FindFirstFileA FindFirstVolumeW FindNextFileA "
     "FindNextVolumeW FindVolumeClose FormatMessageA FreeLibrary GetCurrentDirectoryA "
     "GetCurrentThreadId GetDiskFreeSpaceExA GetDiskFreeSpaceExW GetFileAttributesA "
     "GetFileAttributesExA GetFileAttributesW GetFileInformationByHandle GetFileSizeEx "
     "GetFileTime GetFileType GetFullPathNameW GetLastError GetModuleHandleA GetModuleHandleW "
     "GetProcAddress GetStartupInfoA GetTempPathW GetVolumeInformationW InitializeCriticalSection "
     "IsDBCSLeadByteEx LeaveCriticalSection LoadLibraryA LoadLibraryW LocalFree MoveFileExW "
     "MultiByteToWideChar ReadFile ReleaseSemaphore RemoveDirectoryA RemoveDirectoryW "
     "SetCurrentDirectoryA SetEndOfFile SetFileAttributesA SetFilePointer SetFilePointerEx "
     "SetFileTime SetLastError SetUnhandledExceptionFilter Sleep SystemTimeToFileTime "
     "SystemTimeToTzSpecificLocalTime TlsAlloc TlsFree TlsGetValue TlsSetValue "
     "TzSpecificLocalTimeToSystemTime VirtualProtect VirtualQuery WaitForSingleObject "
     "WideCharToMultiByte WriteFile"},
    {"msvcrt.dll",
     "__getmainargs __initenv __mb_cur_max __p__acmdln __p__commode __p__fmode __set_app_type "
     "__setusermatherr _amsg_exit _cexit _chsize _close _errno _fdopen _filelengthi64 _fileno "
     "_findclose _fstat64 _get_osfhandle _getpid _initterm _iob _isatty _lock _lseeki64 _onexit "
     "_open _read _telli64 _unlock _wchdir _wchmod _wfindfirst _wfindnext _wfopen _wfullpath "
     "_wgetcwd _wmkdir _wopen _write _wstat64 _wutime abort atoi calloc exit fclose ferror "
     "fflush fgetpos fopen fprintf fputc fputs fread free fsetpos fwrite getenv iswctype "
     "localeconv localtime malloc memchr memcmp memcpy memmove memset realloc remove setlocale "
     "setvbuf signal strchr strcmp strcoll strerror strftime strlen strncmp strxfrm towlower "
     "towupper vfprintf wcscat wcscmp wcscoll wcscpy wcsftime wcslen wcsxfrm"},
};

TEST(Imports, KeldraImportsKernel32User32AndTheCRuntimeOnly) {
    EXPECT_EQ(ImportedLibraries(gui::ProgramDirectory() + "keldra.exe"),
              (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "user32.dll"}));
}

TEST(Imports, EveryProgramImportsSystemLibrariesOnly) {
    static const std::set<std::string> kSystem = {"advapi32.dll", "comctl32.dll", "comdlg32.dll",
                                                  "gdi32.dll",    "kernel32.dll", "msvcrt.dll",
                                                  "shell32.dll",  "user32.dll"};
    const std::vector<std::string> programs = Programs();
    ASSERT_FALSE(programs.empty());
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::set<std::string> imported = ImportedLibraries(gui::ProgramDirectory() + program);
        EXPECT_TRUE(imported.count("kernel32.dll")) << "not a Win32 program";
        for (const std::string& library : imported)
            EXPECT_TRUE(kSystem.count(library)) << library << " is not a system library";
    }
}

// keldra.exe took GetTickCount64 (Vista and later) from the posix thread model's run time,
// so it did not load on Windows XP; so did the tools, and with them the wizrun.exe of every
// setup package.
TEST(Imports, ShippedProgramsImportNoFunctionThatWindowsXpLacks) {
    const struct {
        const char* program;
        const std::map<std::string, std::string>& allowed;
    } stubs[] = {{"keldra.exe", kKeldraMayImport}, {"primer.exe", kPrimerMayImport},
                 {"squeeze.exe", kToolMayImport},  {"mksfx.exe", kToolMayImport},
                 {"mksetup.exe", kToolMayImport},  {"wizrun.exe", kToolMayImport}};
    for (const auto& stub : stubs) {
        SCOPED_TRACE(stub.program);
        const ImportTable imports = Imports(gui::ProgramDirectory() + stub.program);
        ASSERT_TRUE(imports.count("kernel32.dll")) << "not a Win32 program";
        for (const auto& [library, functions] : imports) {
            const auto listed = stub.allowed.find(library);
            const std::set<std::string> allowed =
                listed != stub.allowed.end() ? Words(listed->second) : std::set<std::string>();
            for (const std::string& function : functions)
                EXPECT_TRUE(allowed.count(function))
                    << stub.program << " imports " << library << "!" << function
                    << ", which is not on its list of imports known to exist on Windows XP";
        }
    }
}

}  // namespace
