/*
 * Throws the std::logic_error by which TaskState::take() refuses a second taking.
 */
#include "util/async/task.h"

#include <stdexcept>

namespace corvane::async::detail {

void throw_result_taken() { throw std::logic_error("task result already taken"); }

}  // namespace corvane::async::detail
