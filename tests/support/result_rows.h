// The rows of a result list as values a test compares in one go.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/widgets.h"

namespace velnor::test_support {

struct Row {
    std::string name, path, size, information;
    int icon = -1;
    bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "{" << r.name << " | " << r.path << " | " << r.size << " | " << r.information << " | " << r.icon << "}";
}

inline std::vector<Row> Rows(const ui::ListView& list) {
    std::vector<Row> rows;
    for (int i = 0; i < list.RowCount(); ++i) {
        rows.push_back({list.Text(i, 0), list.Text(i, 1), list.Text(i, 2), list.Text(i, 3), list.Icon(i)});
    }
    return rows;
}

}  // namespace velnor::test_support
