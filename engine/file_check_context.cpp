/*
 * Opens a check's file, fills the context's path, handle and size, and makes the shared reader
 * only when the open succeeded.
 */
#include "engine/file_check_context.h"

#include <algorithm>

namespace velnor {

FileCheckScope::FileCheckScope(classFile& files, FileCheckContext& context, std::string_view path)
    : files_(files), context_(context) {
    // The context is reset first, so no field survives from a previous check.
    context_ = FileCheckContext{};
    context_.path = std::string(path);
    file_ = files_.Open(path, 1, 4);
    context_.file = file_.Get();
    if (context_.file != 0) {
        context_.size = std::max<std::int64_t>(files_.FullSize(context_.file), 0);
        bytes_.emplace(files_, context_.file, context_.size);
    }
}

FileCheckScope::~FileCheckScope() { Close(); }

void FileCheckScope::Close() {
    bytes_.reset();
    file_.Close();
    context_.file = 0;
}

}  // namespace velnor
