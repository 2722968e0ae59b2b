// Which object each finding of the result lists is: rows can be sorted and a path can stand in
// two rows, so the identity is kept here under a tag that the row carries (ListView::SetTag), and
// a fix asks for it by the row. A row that carries no tag has no object a fix may act on.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "files/checked_object.h"
#include "platform/widgets.h"

namespace velnor {

struct Context;

class FindingObjects {
public:
    // Keeps the identity for the row and tags the row with it.
    void Remember(ui::ListView& list, int row, ObjectIdentity identity);
    // The identity kept for the row; null when the row has none.
    const ObjectIdentity* Of(const ui::ListView& list, int row) const;
    // Lets go of the identities of the list's rows (the list is being emptied).
    void Forget(const ui::ListView& list);
    std::size_t Count() const { return byTag_.size(); }

    // Whether a row of the list already stands for the file of this stamp (the same file on the
    // same volume, unchanged since, whichever path or detector named it).
    bool Lists(const ui::ListView& list, const platform::FileStamp& stamp) const;
    // A fix took the object of the row away (deleted it, or moved it into the quarantine).
    void NoteRemoved(const ui::ListView& list, int row);
    // Whether a fix took away the object of an earlier row that stands for the same file.
    bool WasRemoved(const ui::ListView& list, const ObjectIdentity& identity) const;

private:
    struct Entry {
        const ui::ListView* list;
        ObjectIdentity identity;
    };
    // A file of a list as it was checked: the list, and the file's volume, index, size and change
    // time (a file written since, or a new file that got the index of a removed one, is another).
    using FileKey = std::tuple<const ui::ListView*, std::uint64_t, std::uint64_t, std::int64_t, std::uint64_t>;
    static FileKey KeyOf(const ui::ListView& list, const platform::FileStamp& stamp) {
        return {&list, stamp.volume, stamp.index, stamp.size, stamp.changeTime};
    }
    std::uint32_t nextTag_ = 1;
    std::unordered_map<std::uint32_t, Entry> byTag_;
    std::map<FileKey, int> listed_;  // how many rows stand for each file
    std::set<FileKey> removed_;
};

// A detector that added a row keeps what its object is: the file its check holds open (its stamp
// costs one question, and only for a file that is reported), or an object no check opened (a
// hidden folder), opened for it. Found below the walk in progress (Context::walkRoot), else below
// the drive root of the path.
// The folder that what is found meanwhile counts as found below, for the scope's life (a walk's
// target, the folder the guard looks at); the previous one comes back after, so a walk run inside
// another one's yield leaves the outer walk's root as it was.
class WalkRootScope {
public:
    WalkRootScope(Context& ctx, std::string_view root);
    ~WalkRootScope();
    WalkRootScope(const WalkRootScope&) = delete;
    WalkRootScope& operator=(const WalkRootScope&) = delete;

private:
    Context& ctx_;
    std::string previous_;
};

void RememberOpenFile(Context& ctx, ui::ListView& list, int row, platform::FileHandle file, std::string_view path);
void RememberObject(Context& ctx, ui::ListView& list, int row, std::string_view path);

}  // namespace velnor
