// One visitor from several lambdas, for std::visit over the project's tagged variants.
#pragma once

namespace tonvera::util {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Clang before 17 deduces no template arguments for an aggregate without a guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tonvera::util
