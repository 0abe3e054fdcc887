// imports_test.cpp - the programs of the Windows build are linked statically:
// each imports system libraries only, and keldra.exe nothing beyond KERNEL32,
// USER32 and the C run time that ships with Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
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

// The names of the libraries a 32-bit PE file imports, in lower case; an
// empty result for a file that is not one.
std::set<std::string> ImportedLibraries(const std::string& path) {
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

    std::set<std::string> names;
    const DWORD imports =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    const std::optional<std::size_t> first = OffsetOf(sections, imports);
    for (std::size_t at = first.value_or(file.size());; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor{};
        if (!ReadAt(file, at, descriptor) || descriptor.Name == 0)
            break;
        const std::optional<std::size_t> name = OffsetOf(sections, descriptor.Name);
        if (!name)
            break;
        std::string text;
        for (std::size_t i = *name; i < file.size() && file[i] != 0; ++i)
            text.push_back(
                static_cast<char>(file[i] >= 'A' && file[i] <= 'Z' ? file[i] + 32 : file[i]));
        names.insert(text);
    }
    return names;
}

std::vector<std::string> Programs() {
    std::vector<std::string> programs;
    std::istringstream list(WINDOWS_PROGRAMS);
    for (std::string name; std::getline(list, name, ',');)
        programs.push_back(name);
    return programs;
}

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

}  // namespace
