// stub_mark.cpp - the stub's mark (stub_mark.h), kept in its read-only data for mksfx to find.
//
// Nothing in the program reads the mark; it is linked into the program itself, not through a
// library, and marked as used, so that neither the compiler nor the linker drops it.
#include "keldra/stub_mark.h"

#include "platform/win32api.h"

namespace {

#ifdef _WIN32
// member_name holds the stored name's bytes (MAX_PATH with the closing zero), and a name
// turned into UTF-16 has no more units than it had bytes.
constexpr int kNameLimit = MAX_PATH - 1;
#else
// member_name holds MAX_PATH bytes with the closing zero; a name read as code page 437
// becomes UTF-8 of up to three bytes for each stored byte.
constexpr int kNameLimit = (MAX_PATH - 1) / 3;
#endif
static_assert(kNameLimit > 0 && kNameLimit <= 0xFFFF);

#ifdef _WIN32
constexpr std::uint16_t kSystem = stub_mark::kSystemWindows;
#else
constexpr std::uint16_t kSystem = stub_mark::kSystemPosix;
#endif

constexpr stub_mark::Mark kMark = stub_mark::Make(static_cast<std::uint16_t>(kNameLimit), kSystem);
static_assert(stub_mark::SafeAnywhere(kMark), "the mark would fake a ZIP record for the walk");

}  // namespace

extern const stub_mark::Mark keldra_stub_mark;
[[gnu::used]] const stub_mark::Mark keldra_stub_mark = kMark;
