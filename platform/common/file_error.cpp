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
        }
        return "unknown file error";
    }
};

}  // namespace

const std::error_category& file_category() {
    static const Category category;
    return category;
}

std::error_code make_error_code(FileError error) {
    return {static_cast<int>(error), file_category()};
}

}  // namespace tonvera::platform
