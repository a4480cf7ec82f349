#include <fcntl.h>
#include <kiv/log/Connection.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Kiv::NboAttrLog {
namespace {

constexpr size_t readSize = size_t{64} * 1024;
/// A readSome() or a flush() makes no more system calls than this, so that a busy peer leaves the
/// host's loop to the others.
constexpr int maxSystemCallsAtOnce = 16;

String8 lastError(const char* action) {
  const int error = errno;
  return action + (": " + std::generic_category().message(error));
}

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

int socketOption(int fd, int option) {
  int value = 0;
  socklen_t size = sizeof value;
  getsockopt(fd, SOL_SOCKET, option, &value, &size);
  return value;
}

/// A stream socket that has no peer, and no connect under way, hangs up at once. One whose
/// connection has ended has something to read, its end or its error, and is left to fail on the
/// link as any broken connection does: a peer can cause that, and the host cannot avoid it.
bool isUnconnected(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 || errno != ENOTCONN) {
    return false;
  }
  pollfd state{.fd = fd, .events = POLLIN, .revents = 0};
  return poll(&state, 1, 0) == 1 && (state.revents & (POLLIN | POLLERR | POLLHUP)) == POLLHUP;
}

/// What a socket is if it carries no stream to a peer, or else null.
const char* noStreamSocket(int fd) {
  switch (socketOption(fd, SO_TYPE)) {
    case SOCK_STREAM:
      break;
    case SOCK_DGRAM:
      return "a datagram socket";
    case SOCK_SEQPACKET:
      return "a sequenced-packet socket";
    default:
      return "a socket of another type";
  }
  if (socketOption(fd, SO_ACCEPTCONN)) return "a listening socket";
  return isUnconnected(fd) ? "a socket that is not connected" : nullptr;
}

/// What a descriptor is if it carries no stream to a peer, or else null. A device, such as a
/// terminal line, carries one.
const char* noStream(int fd, mode_t mode) {
  if (S_ISSOCK(mode)) return noStreamSocket(fd);
  return S_ISCHR(mode)    ? nullptr
         : S_ISREG(mode)  ? "a regular file"
         : S_ISDIR(mode)  ? "a directory"
         : S_ISFIFO(mode) ? "a pipe"
         : S_ISBLK(mode)  ? "a block device"
                          : "of another kind";
}

}  // namespace

Connection::Connection(int fd, String8 peerName, const Limits& limits)
    : Link(std::move(peerName), limits),
      fd_(fd),
      readBuffer_(std::make_unique_for_overwrite<char[]>(readSize)) {
  const int mode = fcntl(fd, F_GETFL);
  struct stat status {};
  if (mode < 0 || fstat(fd, &status) != 0) {
    throwRangeException(lastError("cannot use the descriptor"));
  }
  // Anything else would fail later, and with a message that does not say why.
  if (const char* kind = noStream(fd, status.st_mode)) {
    throwRangeException(
        format("descriptor %d is %s, not a connected stream socket or a terminal line", fd, kind));
  }
  if (fcntl(fd, F_SETFL, mode | O_NONBLOCK) < 0) {
    throwRangeException(lastError("cannot use the descriptor"));
  }
}

Connection::~Connection() {
  explainDrop();
  Connection::tearDown();
}

void Connection::tearDown() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  Link::tearDown();
}

pollfd Connection::pollRequest() const {
  return {
      .fd = fd_, .events = static_cast<short>(POLLIN | (hasOutput() ? POLLOUT : 0)), .revents = 0};
}

void Connection::process() {
  if (isReceiving()) {
    throwInternalException(
        "process() was called while the link applies its input, as by a "
        "reactor; call it from the host's loop instead");
  }
  const KeepAlive alive(*this);
  readSome();
  flush();
  // A descriptor that is full as well as broken may never wake the host again.
  if (!writeFailure_.empty()) readSome();
}

void Connection::readSome() {
  for (int call = 0; call < maxSystemCallsAtOnce && isOpen(); ++call) {
    const ssize_t count = read(fd_, readBuffer_.get(), readSize);
    if (count > 0) {
      receive({readBuffer_.get(), static_cast<size_t>(count)});
      if (static_cast<size_t>(count) < readSize && writeFailure_.empty()) return;
    } else if (count == 0) {
      endOfInput();
    } else if (wouldBlock()) {
      if (!writeFailure_.empty()) endOfInput(writeFailure_);
      return;
    } else if (errno != EINTR) {
      endOfInput(lastError("cannot read from the peer"));
    }
  }
}

void Connection::flush() {
  const KeepAlive alive(*this);
  for (int call = 0; call < maxSystemCallsAtOnce; ++call) {
    const std::string_view bytes = output();
    if (bytes.empty() || !writeFailure_.empty()) return;
    const ssize_t count = writeSome(bytes);
    if (count >= 0) {
      outputSent(count);
      if (static_cast<size_t>(count) < bytes.size()) return;
    } else if (wouldBlock()) {
      return;
    } else if (errno != EINTR) {
      writeFailure_ = lastError("cannot write to the peer");
    }
  }
}

// Only send() can be told not to raise SIGPIPE. What is two-way and no socket, such as a terminal
// line, does not raise it.
ssize_t Connection::writeSome(std::string_view bytes) {
  if (isSocket_) {
    const ssize_t count = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count >= 0 || errno != ENOTSOCK) return count;
    isSocket_ = false;
  }
  if ((fcntl(fd_, F_GETFL) & O_ACCMODE) != O_RDWR) {
    errno = EBADF;
    return -1;
  }
  return write(fd_, bytes.data(), bytes.size());
}

}  // namespace Kiv::NboAttrLog
