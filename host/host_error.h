// The one kind of failure that the program reports to its user.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

// A failure whose text is the one line prandle prints after "prandle: ". It names the cause;
// the command that catches it exits with status 1.
class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace host
