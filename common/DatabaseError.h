#pragma once

#include <stdexcept>

namespace orl {

// A failure of the database engine: the message is the engine's own text, ready to be recorded.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orl
