/*
 * Gives the FileError values an error category named "file", so they travel as std::error_code,
 * and renders a FileFailure as text with its path in front when it has one.
 */
#include "platform/file.hpp"

namespace tonvera::platform {

namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "file"; }
    std::string message(int value) const override {
        switch (static_cast<FileError>(value)) {
            case FileError::NotRegular: return "not a regular file";
            case FileError::NotOwned: return "the file belongs to another user";
            case FileError::OpenToOthers: return "other users may read or write the file";
        }
        // Any value that is none of the three cases above gets this text.
        return "unknown file error";
    }
};

}  // namespace

const std::error_category& file_category() {
    // Error codes compare categories by address, so every code shares this one object.
    static const Category category;
    return category;
}

std::error_code make_error_code(FileError error) {
    return {static_cast<int>(error), file_category()};
}

std::string FileFailure::text() const {
    // A failure with an empty path shows only the message.
    if (path.empty()) return code.message();
    return path_to_utf8(path) + ": " + code.message();
}

}  // namespace tonvera::platform
