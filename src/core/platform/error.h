// The failure of an operation, whose what() is the message the user reads. Every layer throws
// it, so it lives at the bottom, below the service object that the pages call.
#pragma once

#include <stdexcept>

namespace tallybarn {

class AppError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tallybarn
