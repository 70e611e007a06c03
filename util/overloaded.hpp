// One visitor from several lambdas, for std::visit over the project's tagged variants.
#pragma once

namespace tonvera::util {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace tonvera::util
