// A link over a connected stream descriptor, driven from the host's own poll loop, which must be
// level-triggered:
//
//     auto connection = Kiv::makePtr<Kiv::NboAttrLog::Connection>(fd);
//     connection->publish("config", config);
//     while (connection->isOpen()) {
//       pollfd request = connection->pollRequest();
//       poll(&request, 1, -1);
//       connection->process();
//     }
#pragma once

#include <kiv/log/Link.h>
#include <poll.h>

#include <memory>

namespace Kiv::NboAttrLog {

class Connection : public Link {
 public:
  /// Takes the descriptor over and makes it non-blocking: a connected stream socket, or one whose
  /// connect is under way, or a device such as a terminal line, which must be raw (cfmakeraw). Any
  /// other descriptor, such as a listening socket, or one that is not open, raises RangeException,
  /// and then the caller still has it. Nothing checks that no other Connection has taken the same
  /// descriptor. The caller must not close it: its number may go to another file.
  explicit Connection(int fd, String8 peerName = "peer", const Limits& limits = {});
  ~Connection() override;

  /// What to wait for. Any change can alter it, so ask before each poll. Once the connection has
  /// ended its descriptor is -1, which poll ignores.
  pollfd pollRequest() const;

  /// Reads and writes what it can without blocking, and a bounded amount, so that one busy peer
  /// does not starve the others. A reactor must not call it.
  void process();
  /// The writing half of process().
  void flush();

 private:
  /// Also closes the descriptor.
  void tearDown() override;
  void readSome();
  ssize_t writeSome(std::string_view bytes);

  int fd_;
  bool isSocket_ = true;  ///< Until send() finds otherwise; then write() serves.
  std::unique_ptr<char[]> readBuffer_;
  /// Why writing has stopped. What the peer sent before it went is still read.
  String8 writeFailure_;
};

}  // namespace Kiv::NboAttrLog
