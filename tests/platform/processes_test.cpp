// Hidden processes are the owners of handles that the process list left out; the table of
// 16-bit owners must not turn a listed process with a large id into a hidden one, nor may a
// process that came and went between two reads.
#include "platform/processes.h"

#include <gtest/gtest.h>

namespace velnor::platform {
namespace {

TEST(HiddenHandleOwners, OwnersMissingFromTheListAreHiddenWithTheirRunOfHandles) {
    using Owners = std::vector<ProcessId>;
    using Hidden = std::vector<std::pair<ProcessId, std::uint32_t>>;
    const struct {
        const char* what;
        Owners listed, owners;
        bool fullIds;
        Hidden hidden;
    } cases[] = {
        {"every owner listed", {4, 8}, {4, 4, 8}, true, {}},
        {"one hidden owner with three consecutive handles", {4}, {4, 77, 77, 77, 4, 77}, true, {{77, 3}}},
        {"a large id in the full table is itself", {70000}, {70000, 4464}, true, {{4464, 1}}},
        {"a large id seen by its low 16 bits is the listed process", {70000}, {70000 & 0xFFFF}, false, {}},
        {"two hidden owners in order", {1}, {9, 1, 12, 12}, true, {{9, 1}, {12, 2}}},
        {"an empty table", {1}, {}, false, {}},
    };
    for (const auto& c : cases) {
        Hidden found;
        for (const HiddenOwner& h : HiddenHandleOwners(c.listed, c.owners, c.fullIds)) {
            found.emplace_back(h.processId, h.handleCount);
        }
        EXPECT_EQ(found, c.hidden) << c.what;
    }
}

TEST(HiddenHandleOwners, AnOwnerGoneFromTheLaterHandleTableWasNoHiddenProcess) {
    using Owners = std::vector<ProcessId>;
    const std::vector<HiddenOwner> found = {{77, 3}, {70001, 1}};
    const struct {
        const char* what;
        Owners later;
        bool fullIds;
        Owners kept;
    } cases[] = {
        {"both still own handles", {4, 77, 70001}, true, {77, 70001}},
        {"one ended in between", {4, 70001}, true, {70001}},
        {"a whole id differs in its high bits", {4, 77, 70001 + 0x10000}, true, {77}},
        {"16-bit owners match by their low bits", {77, 70001 & 0xFFFF}, false, {77, 70001}},
        {"no later handles", {}, true, {}},
    };
    for (const auto& c : cases) {
        Owners kept;
        for (const HiddenOwner& h : StillOwningHandles(found, c.later, c.fullIds)) kept.push_back(h.processId);
        EXPECT_EQ(kept, c.kept) << c.what;
    }
    EXPECT_EQ(StillOwningHandles(found, std::vector<ProcessId>{77}, true).front().handleCount, 3u)
        << "the run counted in the first table stays";
}

}  // namespace
}  // namespace velnor::platform
