// One pixel as a screenshot holds it: 8-bit red, green and blue.
#pragma once

#include <ostream>

namespace tonvera::testing {

struct Rgb {
    unsigned red;
    unsigned green;
    unsigned blue;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

}  // namespace tonvera::testing
