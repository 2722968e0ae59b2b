/*
 * Plants the values the header describes and removes them again: the constructor copies the test
 * sample and writes a script into a temporary folder, then writes four registry values, and the
 * destructor deletes those four values. RegistryRows and MalwareRows build the rows a scan is
 * expected to add, from the same paths and command line the constructor wrote. IsDatabaseRow and
 * RowsAdded let a test compare against a scan made before planting.
 */
#include "tests/win32/planted_values.h"

#include <algorithm>

#include "system/registry_access.h"

namespace velnor::test_support {

namespace {

using platform::regroot::kCurrentUser;
using platform::regroot::kLocalMachine;

// Used under HKCU both when writing and, in RegistryRows, when building the expected paths, so the
// two cannot drift apart.
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kPolicyKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char* kWinlogonKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const char* kSampleValue = "Velnor Test A";
constexpr const char* kScriptValue = "Velnor Test B";
constexpr const char* kCaption = "Velnor test";

}  // namespace

PlantedSystemValues::PlantedSystemValues() {
    // These are set in the body because they need folder_'s path, and sampleCommand_ must come
    // after sample_.
    sample_ = folder_ / "sample.exe";
    script_ = folder_ / "hello.vbs";
    sampleCommand_ = "\"" + sample_ + "\" -autorun";
    // The steps are chained with &&, so the first failure skips every later write and leaves
    // planted_ false.
    planted_ = WriteBytes(sample_, ReadBytes(SourcePath("resources/samples/velnor-test-sample.exe"))) &&
               WriteBytes(script_, "MsgBox \"hello\"\r\n") &&
               WriteStringValue(registry_, kCurrentUser, kRunKey, kSampleValue, sampleCommand_) &&
               WriteStringValue(registry_, kCurrentUser, kRunKey, kScriptValue, script_) &&
               WriteDwordValue(registry_, kCurrentUser, kPolicyKey, "DisableTaskMgr", 1) &&
               WriteStringValue(registry_, kLocalMachine, kWinlogonKey, "legalnoticecaption", kCaption);
}

// All four values are deleted, whether or not the constructor got as far as writing each one.
PlantedSystemValues::~PlantedSystemValues() {
    DeleteRegistryValue(registry_, kCurrentUser, kRunKey, kSampleValue);
    DeleteRegistryValue(registry_, kCurrentUser, kRunKey, kScriptValue);
    DeleteRegistryValue(registry_, kCurrentUser, kPolicyKey, "DisableTaskMgr");
    DeleteRegistryValue(registry_, kLocalMachine, kWinlogonKey, "legalnoticecaption");
}

// Row fields in order: name, path, size column, information, image index. The caption row's size
// is the caption's length, "11" for "Velnor test". The sample row's size is the command's length,
// which is the path length plus 11 for the quotes and " -autorun". The first two paths are spelled
// as the scan reports them, not as the constants are.
std::vector<Row> PlantedSystemValues::RegistryRows() const {
    const std::string run = std::string("HKCU\\") + kRunKey + "\\";
    return {
        {"legalnoticecaption",
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\microsoft\\Windows Nt\\CurrentVersion\\Winlogon\\legalnoticecaption => " +
             std::string(kCaption),
         std::to_string(std::string(kCaption).size()), "Bad String Value, Should : ", 2},
        {"DisableTaskMgr",
         "HKEY_CURRENT_USER\\SOFTWARE\\microsoft\\Windows\\CurrentVersion\\Policies\\System\\DisableTaskMgr => 1", "4",
         "Bad DWORD Value, Should : 0", 0},
        {"DisableTaskMgr", std::string("HKEY_CURRENT_USER\\") + kPolicyKey + "\\DisableTaskMgr", "N/A",
         "Useless Value, Should be deleted", 2},
        {kSampleValue, run + kSampleValue, std::to_string(sampleCommand_.size()), "Startup Virus (Velnor.TestSample)", 2},
        {kScriptValue, run + kScriptValue, std::to_string(script_.size()), "Startup Dangerous", 2},
    };
}

// The size is fixed text, so this row holds only while the shipped sample keeps that size.
std::vector<Row> PlantedSystemValues::MalwareRows() const {
    return {{"Velnor.TestSample", sample_, "1,024", "Found in Reg-Startup", 0}};
}

// Matches on the information text alone, using the prefixes and text that RegistryRows gives these
// kinds.
bool IsDatabaseRow(const Row& row) {
    return row.information.starts_with("Bad String Value, Should : ") ||
           row.information.starts_with("Bad DWORD Value, Should : ") || row.information == "Useless Value, Should be deleted";
}

// Works on a copy of `before` so that each of its rows cancels at most one equal row of `after`.
// For example, before {A, B} and after {A, A, C} give {A, C}.
std::vector<Row> RowsAdded(const std::vector<Row>& before, const std::vector<Row>& after) {
    std::vector<Row> left = before;
    std::vector<Row> added;
    for (const Row& row : after) {
        const auto found = std::find(left.begin(), left.end(), row);
        if (found != left.end()) {
            left.erase(found);
        } else {
            added.push_back(row);
        }
    }
    return added;
}

}  // namespace velnor::test_support
