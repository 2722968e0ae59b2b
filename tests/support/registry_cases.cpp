/*
 * Shared checks that every IRegistry implementation, and command-line resolution over a basFile,
 * must pass. CheckRegistryLayer runs each case of a fixed list under its own subkey, base\caseN of
 * the given root, so cases do not see each other's values. Each case drives the layer's read,
 * write, enumerate and delete functions and compares the results with what the registry stores, as
 * Query returns it. CheckCommandLineFile first has the caller create the files it needs, then
 * checks which file each command line resolves to.
 */
#include "tests/support/registry_cases.h"

#include <gtest/gtest.h>

#include <vector>

#include "files/bas_file.h"
#include "system/registry_access.h"

namespace velnor::test_support {

using namespace platform;

namespace {

// A value of any type and bytes, set through the registry itself (the layer writes only REG_SZ
// and REG_DWORD).
void PutRaw(IRegistry& registry, RegistryRoot root, const std::string& key, std::string_view name,
            const RegistryData& data) {
    // A failing ASSERT here returns only from PutRaw; the calling case keeps running and its later
    // expectations report the damage.
    const auto opened = registry.CreateKey(root, key);
    ASSERT_TRUE(opened) << key;
    ASSERT_TRUE(opened->Set(name, data.type, data.bytes)) << name;
}

// UTF-16 little-endian, low byte first, with no terminator added; callers append one when a case
// needs it.
Bytes Utf16(std::u16string_view text) {
    Bytes bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

std::vector<std::string> Names(const std::vector<RegistryValueText>& values) {
    std::vector<std::string> names;
    for (const auto& v : values) names.push_back(v.name);
    return names;
}

// `what` labels the case in failure traces; `check` receives the case's own key.
struct Case {
    const char* what;
    std::function<void(IRegistry&, RegistryRoot, const std::string& key)> check;
};

// Value names in one key are chosen in alphabetical order: Wine enumerates values by name,
// Windows (and the in-memory registry) in the order they were created.
const std::vector<Case>& Cases() {
    // Built once; the lambdas capture nothing, so the same list serves every registry and root.
    static const std::vector<Case> cases = {
        {"a write creates the missing key and the keys above it",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             const std::string deep = key + "\\one\\two";
             // The non-ASCII characters must survive a write and read-back unchanged.
             const std::string text = "C:\\Program Files\\\u00DCn\u00EF \u20AC\\x.exe -A";
             EXPECT_TRUE(WriteStringValue(r, root, deep, "", "unnamed"));
             EXPECT_EQ(ReadStringValue(r, root, deep, ""), "unnamed");
             EXPECT_TRUE(WriteStringValue(r, root, deep, "Velnor DireDuvuz", text));
             EXPECT_EQ(ReadStringValue(r, root, deep, "Velnor DireDuvuz"), text);
             // The registry counts the terminator that the write leaves out.
             EXPECT_EQ(r.OpenKey(root, deep, KeyAccess::Read)->Query("Velnor DireDuvuz"), RegistryData::String(text));
             // The unnamed value comes first, being created first and sorting first.
             EXPECT_EQ(Names(EnumRegistryValues(r, root, deep)), (std::vector<std::string>{"", "Velnor DireDuvuz"}));
             EXPECT_TRUE(r.OpenKey(root, key + "\\one", KeyAccess::Read)) << "the key between was created too";
         }},
        {"names of keys and values ignore case",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             ASSERT_TRUE(WriteStringValue(r, root, key + "\\Run", "RunMe", "x"));
             // Both the key path and the value name differ in case from the write and still find
             // the value.
             EXPECT_EQ(ReadStringValue(r, root, key + "\\RUN", "runme"), "x");
             // A DWORD write under another spelling replaces the string value instead of adding a
             // second one.
             ASSERT_TRUE(WriteDwordValue(r, root, key + "\\run", "RUNME", 7)) << "the same value, replaced";
             EXPECT_EQ(ReadDwordValue(r, root, key + "\\Run", "RunMe"), 7);
             EXPECT_EQ(EnumRegistryValues(r, root, key + "\\Run").size(), 1u);
         }},
        {"a second write replaces the value where it stands",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             ASSERT_TRUE(WriteStringValue(r, root, key, "first", "a"));
             ASSERT_TRUE(WriteStringValue(r, root, key, "second", "b"));
             ASSERT_TRUE(WriteStringValue(r, root, key, "first", "c"));
             const auto values = EnumRegistryValues(r, root, key);
             ASSERT_EQ(values.size(), 2u);
             // "first" keeps its place at index 0 even though it was rewritten last.
             EXPECT_EQ(values[0].name, "first");
             EXPECT_EQ(values[0].data, "c");
             EXPECT_EQ(values[1].data, "b");
         }},
        {"only REG_SZ values read as text, their NULs removed",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             PutRaw(r, root, key, "expand", RegistryData::String("%SystemRoot%\\x.exe", regtype::kExpandString));
             PutRaw(r, root, key, "multi", RegistryData::MultiString({"a", "b"}));
             PutRaw(r, root, key, "dword", RegistryData::Dword(0x00410041));
             PutRaw(r, root, key, "binary", RegistryData::Binary(Utf16(u"abc")));
             // Six UTF-16 characters, two of them NUL; every NUL is dropped, not only the last, so
             // this reads as "abcd".
             PutRaw(r, root, key, "nuls", RegistryData{regtype::kString, Utf16(std::u16string(u"ab\0cd\0", 6))});
             PutRaw(r, root, key, "empty", RegistryData{regtype::kString, {}});
             // Expand strings, multi-strings, DWORDs and binaries give "" even when their bytes
             // would read as text; an empty REG_SZ and a missing value give "" as well.
             for (const char* name : {"expand", "multi", "dword", "binary", "empty", "missing"}) {
                 EXPECT_EQ(ReadStringValue(r, root, key, name), "") << name;
             }
             EXPECT_EQ(ReadStringValue(r, root, key, "nuls"), "abcd");
             EXPECT_EQ(ReadStringValue(r, root, key + "\\missing", "nuls"), "");
         }},
        {"only REG_DWORD values read as numbers; anything else is 0",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             // -1 is stored as 0xFFFFFFFF and reads back as -1.
             ASSERT_TRUE(WriteDwordValue(r, root, key, "all", -1));
             ASSERT_TRUE(WriteDwordValue(r, root, key, "zero", 0));
             ASSERT_TRUE(WriteDwordValue(r, root, key, "some", 0x12345678));
             PutRaw(r, root, key, "text", RegistryData::String("5"));
             PutRaw(r, root, key, "binary", RegistryData::Binary({5, 0, 0, 0}));
             EXPECT_EQ(ReadDwordValue(r, root, key, "all"), -1);
             EXPECT_EQ(ReadDwordValue(r, root, key, "some"), 0x12345678);
             const auto stored = r.OpenKey(root, key, KeyAccess::Read)->Query("some");
             ASSERT_TRUE(stored);
             // The DWORD is stored as 4 bytes, low byte first.
             EXPECT_EQ(*stored, (RegistryData{regtype::kDword, {0x78, 0x56, 0x34, 0x12}}));
             // A stored 0 reads the same as a missing value; the text "5" and the binary 5 are not
             // converted.
             for (const char* name : {"zero", "text", "binary", "missing"}) {
                 EXPECT_EQ(ReadDwordValue(r, root, key, name), 0) << name;
             }
             EXPECT_EQ(ReadDwordValue(r, root, key + "\\missing", "all"), 0);
             // A DWORD does not read as text either.
             EXPECT_EQ(ReadStringValue(r, root, key, "all"), "");
         }},
        {"an enumeration gives the first 100 values in their order",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             for (int i = 0; i < 150; ++i) {
                 // Adding 1000 and dropping the first digit gives three-digit names: i = 7 gives
                 // "1007", then "007". Creation order and alphabetical order therefore agree.
                 const std::string n = std::to_string(1000 + i).substr(1);
                 ASSERT_TRUE(WriteStringValue(r, root, key, "v" + n, "data " + n));
             }
             const auto values = EnumRegistryValues(r, root, key);
             // 150 values exist, but only the first 100 come back.
             ASSERT_EQ(values.size(), 100u);
             EXPECT_EQ(values.front().name, "v000");
             EXPECT_EQ(values.front().data, "data 000");
             EXPECT_EQ(values.back().name, "v099");
             EXPECT_EQ(values.back().data, "data 099");
         }},
        {"a value whose data does not fit 2048 bytes ends the enumeration",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             // 2049 bytes is one past the limit. "big" sorts before "small", so the enumeration
             // stops at once and returns nothing at all.
             PutRaw(r, root, key + "\\big", "big", RegistryData::Binary(Bytes(2049, 'x')));
             PutRaw(r, root, key + "\\big", "small", RegistryData::String("s"));
             EXPECT_TRUE(EnumRegistryValues(r, root, key + "\\big").empty());
             // 1023 characters and a NUL: exactly 2048 bytes still fit.
             Bytes full = Utf16(std::u16string(1023, u'y'));
             full.insert(full.end(), {0, 0});
             PutRaw(r, root, key + "\\full", "a-full", RegistryData{regtype::kString, full});
             PutRaw(r, root, key + "\\full", "b-after", RegistryData::String("s"));
             const auto values = EnumRegistryValues(r, root, key + "\\full");
             ASSERT_EQ(values.size(), 2u);
             // The full value comes back with its terminator dropped, and the value after it is
             // still listed.
             EXPECT_EQ(values[0].data, std::string(1023, 'y'));
         }},
        {"a value whose name does not fit 2048 characters ends the enumeration",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             // `fits` has 2047 characters, which is 2048 with its NUL; `tooLong` has 2048. Since
             // "b..." sorts before "c-after", the enumeration stops before that value.
             const std::string fits = "a" + std::string(2046, 'n'), tooLong = "b" + std::string(2047, 'n');
             ASSERT_TRUE(WriteStringValue(r, root, key, fits, "fits with its NUL"));
             ASSERT_TRUE(WriteStringValue(r, root, key, tooLong, "too long"));
             ASSERT_TRUE(WriteStringValue(r, root, key, "c-after", "never reached"));
             const auto values = EnumRegistryValues(r, root, key);
             ASSERT_EQ(values.size(), 1u);
             EXPECT_EQ(values[0].name, fits);
         }},
        {"enumerated data is UTF-16 text without its terminator, whatever the type",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             ASSERT_TRUE(WriteStringValue(r, root, key, "a-written", "C:\\x.exe"));
             // Five bytes: two whole characters and half of a third, no terminator.
             PutRaw(r, root, key, "b-odd", RegistryData{regtype::kString, {'a', 0, 'b', 0, 'c'}});
             PutRaw(r, root, key, "c-dword", RegistryData::Dword(0x00420041));
             PutRaw(r, root, key, "d-one", RegistryData::Dword(1));
             PutRaw(r, root, key, "e-expand", RegistryData::String("%TEMP%", regtype::kExpandString));
             PutRaw(r, root, key, "f-empty", RegistryData{regtype::kString, {}});
             const auto values = EnumRegistryValues(r, root, key);
             ASSERT_EQ(values.size(), 6u);
             // Expected values: five bytes give "ab", with the half character dropped. DWORD
             // 0x00420041 is stored as 41 00 42 00 and reads as "AB". DWORD 1 is stored as 01 00
             // 00 00, which gives U+0001 and then a NUL that is removed. The expand string comes
             // back unexpanded, and empty data gives "".
             const std::vector<std::string> expected = {"C:\\x.exe", "ab", "AB", std::string("\x01"), "%TEMP%", ""};
             for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].data, expected[i]) << values[i].name;
         }},
        {"a value is deleted, and deleting it again still leaves it gone",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             ASSERT_TRUE(WriteStringValue(r, root, key, "gone", "x"));
             ASSERT_TRUE(WriteStringValue(r, root, key, "stays", "y"));
             // Deleting under another spelling of the name succeeds.
             EXPECT_TRUE(DeleteRegistryValue(r, root, key, "GONE"));
             EXPECT_EQ(Names(EnumRegistryValues(r, root, key)), std::vector<std::string>{"stays"});
             // A value missing from an existing key still counts as deleted; only a missing key
             // makes the delete fail.
             EXPECT_TRUE(DeleteRegistryValue(r, root, key, "gone")) << "already missing";
             EXPECT_FALSE(DeleteRegistryValue(r, root, key + "\\missing", "gone")) << "no such key";
         }},
        {"a key with subkeys is not deleted; a leaf is",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             ASSERT_TRUE(WriteStringValue(r, root, key + "\\parent\\child", "v", "x"));
             // The parent with a child is refused, and the child's value is still readable
             // afterwards.
             EXPECT_FALSE(DeleteRegistryKey(r, root, key + "\\parent"));
             EXPECT_EQ(ReadStringValue(r, root, key + "\\parent\\child", "v"), "x");
             EXPECT_TRUE(DeleteRegistryKey(r, root, key + "\\parent\\child"));
             EXPECT_TRUE(EnumRegistryValues(r, root, key + "\\parent\\child").empty());
             EXPECT_FALSE(r.OpenKey(root, key + "\\parent\\child", KeyAccess::Read));
             EXPECT_TRUE(DeleteRegistryKey(r, root, key + "\\parent"));
             // Deleting a key that no longer exists reports success.
             EXPECT_TRUE(DeleteRegistryKey(r, root, key + "\\parent")) << "already missing";
         }},
        {"subkey paths: a trailing backslash is ignored, a leading one is refused",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             ASSERT_TRUE(WriteStringValue(r, root, key + "\\trailing\\", "v", "x"));
             EXPECT_EQ(ReadStringValue(r, root, key + "\\trailing", "v"), "x");
             // A leading backslash fails the write and creates nothing, as the OpenKey below
             // confirms.
             EXPECT_FALSE(WriteStringValue(r, root, "\\" + key + "\\leading", "v", "x"));
             EXPECT_FALSE(r.OpenKey(root, key + "\\leading", KeyAccess::Read));
         }},
        {"HKCC names no root: nothing is read or written through it",
         [](IRegistry& r, RegistryRoot root, const std::string& key) {
             // HKCC maps to root 0, and every call through root 0 must fail or read as empty.
             const RegistryRoot none = RegistryRootFromShortName("HKCC");
             EXPECT_EQ(none, 0u);
             ASSERT_TRUE(WriteStringValue(r, root, key, "v", "x"));
             EXPECT_EQ(ReadStringValue(r, none, key, "v"), "");
             EXPECT_EQ(ReadDwordValue(r, none, key, "v"), 0);
             EXPECT_TRUE(EnumRegistryValues(r, none, key).empty());
             EXPECT_FALSE(WriteStringValue(r, none, key, "w", "x"));
             EXPECT_FALSE(WriteDwordValue(r, none, key, "w", 1));
             EXPECT_FALSE(DeleteRegistryValue(r, none, key, "v"));
             EXPECT_FALSE(DeleteRegistryKey(r, none, key));
             // None of the failed calls through root 0 touched the value written through the real
             // root.
             EXPECT_EQ(ReadStringValue(r, root, key, "v"), "x");
         }},
    };
    return cases;
}

}  // namespace

void CheckRegistryLayer(IRegistry& registry, RegistryRoot root, const std::string& base) {
    // Failures show the root and base, then the case label, through the nested traces.
    SCOPED_TRACE(RegistryRootName(root) + "\\" + base);
    int number = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        // Keys are numbered case1, case2 and so on in list order, so a key name belongs to the
        // same case only as long as the list order stays the same.
        c.check(registry, root, base + "\\case" + std::to_string(++number));
    }
}

void CheckCommandLineFile(basFile& files, const CommandLineFolders& folders,
                          const std::function<void(const std::string& path)>& makeFile) {
    // Replaces each placeholder with its folder, in the order {win}, {sys}, {tmp}, {u}. The search
    // resumes after the inserted text, so a folder that contains its own placeholder is not
    // expanded again.
    const auto expand = [&folders](std::string text) {
        const std::pair<const char*, const std::string*> names[] = {
            {"{win}", &folders.windows}, {"{sys}", &folders.system}, {"{tmp}", &folders.scratch}, {"{u}", &folders.unique}};
        for (const auto& [name, value] : names) {
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value->size())) {
                text.replace(at, std::string_view(name).size(), *value);
            }
        }
        return text;
    };
    for (const char* file : {"{win}\\{u}-both.exe", "{sys}\\{u}-both.exe", "{sys}\\{u}-sys.exe", "{sys}\\rundll32.exe",
                             "{tmp}\\My App\\app.exe", "{tmp}\\a-b\\x.exe"}) {
        const std::string path = expand(file);
        // makeFile is called only for missing paths, and every path must exist afterwards. The
        // -both file exists in both the Windows and the system folder, so the bare-name case below
        // can tell which folder is searched first.
        if (!files.IsExistingFile(path)) makeFile(path);
        ASSERT_TRUE(files.IsExistingFile(path)) << path;
    }

    // Expected results: rundll32 alone gives no file, even when its path in the system folder is
    // spelled out, while a program named after rundll32.exe resolves to that program. An unquoted
    // path with spaces resolves only when it is the whole line, and a quoted path may be followed
    // by arguments. A bare name is found in the Windows folder before the system folder. A missing
    // file, a folder alone and an empty line give no file.
    const struct {
        const char* commandLine;
        const char* file;  // nullptr: no file ("Gagal ;(")
    } cases[] = {
        {"{sys}\\rundll32.exe shell32.dll,Control_RunDLL", nullptr},
        {"rundll32.exe shell32.dll,Control_RunDLL", nullptr},
        {"{tmp}\\My App\\app.exe", "{tmp}\\My App\\app.exe"},
        {"\"{tmp}\\My App\\app.exe\" -background", "{tmp}\\My App\\app.exe"},
        {"\"{tmp}\\My App\\app.exe\"", "{tmp}\\My App\\app.exe"},
        {"rundll32.exe {tmp}\\My App\\app.exe", "{tmp}\\My App\\app.exe"},
        {"{u}-both.exe /s", "{win}\\{u}-both.exe"},
        {"{u}-sys.exe -x", "{sys}\\{u}-sys.exe"},
        {"\"{u}-sys.exe\"   /y", "{sys}\\{u}-sys.exe"},
        {"{u}-missing.exe /q", nullptr},
        {"{tmp}\\a-b\\x.exe", "{tmp}\\a-b\\x.exe"},
        {"{tmp}\\a-b\\x.exe arg", nullptr},
        {"{win}", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const std::string commandLine = expand(c.commandLine);
        // Expected paths are expanded the same way; no file means the kNoCommandFile text.
        EXPECT_EQ(CommandLineFile(files, commandLine), c.file ? expand(c.file) : std::string(kNoCommandFile))
            << commandLine;
    }
    // Pins the exact text of the no-file marker that the cases above compare with.
    EXPECT_EQ(std::string(kNoCommandFile), "Gagal ;(");
}

}  // namespace velnor::test_support
