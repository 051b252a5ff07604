/*
 * Counts accept failures between successes to limit logging, and keeps one reserve descriptor;
 * shed_one() leaves the count alone, so a connection it sheds does not end a burst.
 */
#include "http_server/accept_failures.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "util/log.h"

namespace corvane::http_server {

namespace {

int open_spare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

AcceptFailures::AcceptFailures(std::string log_target, std::string address)
    : log_target_(std::move(log_target)), address_(std::move(address)), spare_(open_spare()) {}

AcceptFailures::~AcceptFailures() {
  if (spare_ >= 0) ::close(spare_);
}

void AcceptFailures::failed(const boost::system::error_code& error) {
  if (burst_++ == 0) log::warn(log_target_, "Failed to accept connection on {}: {}", address_, error.message());
}

void AcceptFailures::accepted() {
  // A lone failure was already logged in full: 5 failures give one warning and this line with 5, 1
  // failure only the warning.
  if (burst_ > 1)
    log::info(log_target_, "Accepting connections on {} again after {} failed attempts", address_, burst_);
  burst_ = 0;
}

bool AcceptFailures::out_of_descriptors(const boost::system::error_code& error) {
  return error.value() == EMFILE || error.value() == ENFILE;
}

bool AcceptFailures::shed_one(boost::asio::ip::tcp::acceptor& acceptor) {
  if (spare_ < 0) spare_ = open_spare();
  if (spare_ < 0) return false;
  ::close(spare_);
  int fd;
  do {
    fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // The accept can still fail, for instance when another thread took the freed descriptor first;
  // true only says that the spare was given up.
  if (fd >= 0) ::close(fd);
  spare_ = open_spare();
  return true;
}

}  // namespace corvane::http_server
