#pragma once
// A JSON record that does not decode. The text names the member at fault.
#include <stdexcept>
#include <string>

namespace vantorel {

class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vantorel
