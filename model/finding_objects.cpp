/*
 * Keeps the identity of each finding row under a tag that the row carries. Remember hands out a
 * fresh tag, stores the list and identity under it in byTag_, and counts the row's file key in
 * listed_. Of maps a row back to its identity through that tag. NoteRemoved and WasRemoved record
 * and test the file keys a fix took away. Forget drops all three kinds of record for one list, and
 * WalkRootScope swaps Context::walkRoot for its lifetime; the two helpers at the end build an
 * identity below the root derived from it.
 */
#include "model/finding_objects.h"

#include <utility>

#include "model/context.h"

namespace velnor {

void FindingObjects::Remember(ui::ListView& list, int row, ObjectIdentity identity) {
    // A negative row means the list added none, so nothing is stored or counted.
    if (row < 0) return;
    // After 2^32 - 1 tags the counter wraps to 0, which is skipped so that 0 keeps meaning "no
    // tag".
    if (nextTag_ == 0) nextTag_ = 1;  // 0 is no tag
    const std::uint32_t tag = nextTag_++;
    // Counted per file key, so two rows for the same unchanged file give a count of 2 and Lists is
    // true after the first.
    ++listed_[KeyOf(list, identity.stamp)];
    byTag_[tag] = Entry{&list, std::move(identity)};
    list.SetTag(row, tag);
}

bool FindingObjects::Lists(const ui::ListView& list, const platform::FileStamp& stamp) const {
    return listed_.contains(KeyOf(list, stamp));
}

void FindingObjects::NoteRemoved(const ui::ListView& list, int row) {
    if (const ObjectIdentity* identity = Of(list, row)) removed_.insert(KeyOf(list, identity->stamp));
}

bool FindingObjects::WasRemoved(const ui::ListView& list, const ObjectIdentity& identity) const {
    return removed_.contains(KeyOf(list, identity.stamp));
}

const ObjectIdentity* FindingObjects::Of(const ui::ListView& list, int row) const {
    const std::uint32_t tag = list.Tag(row);
    const auto found = tag == 0 ? byTag_.end() : byTag_.find(tag);
    // A tag of another list (a row copied by hand) names no object of this one.
    return found == byTag_.end() || found->second.list != &list ? nullptr : &found->second.identity;
}

void FindingObjects::Forget(const ui::ListView& list) {
    // All three containers are swept by list pointer, so records of the other lists survive an
    // emptied list.
    std::erase_if(byTag_, [&list](const auto& entry) { return entry.second.list == &list; });
    std::erase_if(listed_, [&list](const auto& entry) { return std::get<0>(entry.first) == &list; });
    std::erase_if(removed_, [&list](const FileKey& key) { return std::get<0>(key) == &list; });
}

WalkRootScope::WalkRootScope(Context& ctx, std::string_view root) : ctx_(ctx) {
    std::string next(root);  // before the old root goes: `root` may be a view of it
    previous_ = std::exchange(ctx_.walkRoot, std::move(next));
}

// Restores the root that was current when the scope began, so nested scopes unwind in reverse
// order.
WalkRootScope::~WalkRootScope() { ctx_.walkRoot = std::move(previous_); }

void RememberOpenFile(Context& ctx, ui::ListView& list, int row, platform::FileHandle file, std::string_view path) {
    // The root is worked out before the identity, and an identity that cannot be had leaves the
    // row untagged.
    const std::string root = FindingRootFor(ctx.walkRoot, path);
    if (auto identity = IdentityOfOpenFile(ctx.platform.files, file, root)) ctx.findings.Remember(list, row, std::move(*identity));
}

void RememberObject(Context& ctx, ui::ListView& list, int row, std::string_view path) {
    const std::string root = FindingRootFor(ctx.walkRoot, path);
    if (auto identity = IdentityOfObject(ctx.platform.files, root, path)) ctx.findings.Remember(list, row, std::move(*identity));
}

}  // namespace velnor
