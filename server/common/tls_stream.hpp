#pragma once
// The server side of a TLS connection, as the HTTP sessions and the room
// service hold it: OpenSSL over a beast::tcp_stream, built so that an idle
// connection costs little. OpenSSL reads and writes through a BIO of our own
// whose ciphertext buffers exist only while an operation needs them (the
// input buffer is freed once OpenSSL has taken its bytes, the output buffer
// once the socket has taken them), and it releases its own record buffers
// between records; an idle connection holds the SSL object and its session
// state, nothing else.
//
// An AsyncReadStream and AsyncWriteStream (Beast's http::async_read/write and
// asio::async_write work on it), with one read-side operation (a read, or the
// wait for input) and one write at a time, or a handshake or a shutdown alone.
// Whichever operation needs the socket drives it: a write that needs the
// peer's bytes reads them, a read that must answer the peer (an alert)
// writes, and an operation that finds the other one already on the socket
// waits for it. Socket reads and writes go through the
// tcp_stream, so its expires_after() bounds them. Everything of a stream runs
// on its executor's strand (an io_context run by one thread is one), and the
// stream outlives its operations, as for Asio's streams.
#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace tvs {

namespace detail {

// What an operation's step left to do once its output is written.
enum class TlsNext {
  Done,       // the result is known
  WantInput,  // OpenSSL needs bytes the peer has not sent yet
};

// The state the operations of one stream share; it stays put when the
// stream moves.
class TlsCore {
 public:
  // The plaintext of one record: the most a write step takes.
  static constexpr std::size_t kMaxRecord = 16 * 1024;

  TlsCore(boost::beast::tcp_stream&& next, boost::asio::ssl::context& ctx);
  ~TlsCore();
  TlsCore(const TlsCore&) = delete;
  TlsCore& operator=(const TlsCore&) = delete;

  // The steps: each calls OpenSSL once; what it produced for the peer is
  // queued (queued() tells how far), and `ec` is the result once Done.
  void beginHandshake(boost::asio::ssl::stream_base::handshake_type type);
  TlsNext handshake(boost::system::error_code& ec);
  TlsNext read(boost::asio::mutable_buffer into, std::size_t& n, boost::system::error_code& ec);
  TlsNext write(std::span<const boost::asio::const_buffer> from, std::size_t& n,
                boost::system::error_code& ec);
  TlsNext shutdown(boost::system::error_code& ec);
  // Done once the peer has sent anything (or ended the stream).
  TlsNext peerSent(boost::system::error_code& ec);

  // The output: a counter of bytes queued, how far the socket has taken
  // them, and the one socket write in flight.
  std::uint64_t queued() const noexcept { return queued_; }
  bool written(std::uint64_t mark) const noexcept { return written_ >= mark; }
  bool writing() const noexcept { return writing_; }
  const boost::system::error_code& writeFailed() const noexcept { return writeError_; }
  boost::asio::const_buffer beginWrite();
  boost::system::error_code endWrite(const boost::system::error_code& ec);

  // The input: bytes that OpenSSL has not taken yet (or the end of the
  // stream), a socket read in flight, or neither.
  enum class Input { Buffered, Reading, None };
  Input input() const noexcept;
  // `small`: a read that only waits for the peer, into the stream itself.
  boost::asio::mutable_buffer beginRead(bool small);
  boost::system::error_code endRead(boost::system::error_code ec, std::size_t n);

  std::size_t buffered() const noexcept;
  SSL* ssl() const noexcept { return ssl_; }

  boost::beast::tcp_stream next;
  // Cancelled whenever a socket read or write ends, so that an operation
  // waiting on the other one's socket I/O looks again.
  boost::asio::steady_timer changed;

 private:
  struct Bio;

  TlsNext after(int result, boost::system::error_code& ec);
  TlsNext wantInput(boost::system::error_code& ec);
  void dropInput();

  SSL* ssl_ = nullptr;
  // Input: the bytes of the last socket read that OpenSSL has not taken.
  std::unique_ptr<unsigned char[]> in_;
  const unsigned char* inData_ = nullptr;
  std::size_t inLen_ = 0;
  std::array<unsigned char, 5> head_{};  // a waiting read's few bytes: a record header
  bool reading_ = false;
  bool readSmall_ = false;
  bool inputEnded_ = false;
  // Output: what OpenSSL wrote, and what the socket write in flight holds.
  std::vector<unsigned char> out_;
  std::vector<unsigned char> sending_;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool writing_ = false;
  boost::system::error_code writeError_;
};

struct TlsHandshakeStep {
  boost::asio::ssl::stream_base::handshake_type type;
  bool begun = false;
  TlsNext operator()(TlsCore& core, std::size_t&, boost::system::error_code& ec) {
    if (!begun) core.beginHandshake(type);
    begun = true;
    return core.handshake(ec);
  }
};

template <class Buffers>
struct TlsReadStep {
  Buffers buffers;
  TlsNext operator()(TlsCore& core, std::size_t& n, boost::system::error_code& ec) {
    boost::asio::mutable_buffer into;
    for (auto it = boost::asio::buffer_sequence_begin(buffers),
              end = boost::asio::buffer_sequence_end(buffers);
         it != end; ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() > 0) {
        into = b;
        break;
      }
    }
    return core.read(into, n, ec);
  }
};

// Takes up to one record's worth from the front of the buffers.
template <class Buffers>
struct TlsWriteStep {
  Buffers buffers;
  TlsNext operator()(TlsCore& core, std::size_t& n, boost::system::error_code& ec) {
    std::array<boost::asio::const_buffer, 16> parts;
    std::size_t count = 0;
    std::size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers),
              end = boost::asio::buffer_sequence_end(buffers);
         it != end && count < parts.size() && total < TlsCore::kMaxRecord; ++it) {
      boost::asio::const_buffer b = *it;
      if (b.size() == 0) continue;
      parts[count] = boost::asio::buffer(b, TlsCore::kMaxRecord - total);
      total += parts[count++].size();
    }
    return core.write({parts.data(), count}, n, ec);
  }
};

struct TlsShutdownStep {
  TlsNext operator()(TlsCore& core, std::size_t&, boost::system::error_code& ec) {
    return core.shutdown(ec);
  }
};

struct TlsPeerSentStep {
  TlsNext operator()(TlsCore& core, std::size_t&, boost::system::error_code& ec) {
    return core.peerSent(ec);
  }
};

// One operation: its step, then its output written, then the socket read
// its step wants, and again, until the step is done.
template <class Step, bool WithBytes>
class TlsOp {
 public:
  TlsOp(TlsCore& core, Step step, bool small = false)
      : core_(&core), step_(std::move(step)), small_(small) {}

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
    bool stepNow = true;
    switch (state_) {
      case State::Start:
      case State::AwaitingInput:
        break;
      case State::Reading:
        if (const auto failed = core_->endRead(ec, n)) return finish(self, failed);
        break;
      case State::Writing:
        if (const auto failed = core_->endWrite(ec))
          return finish(self, result_ ? result_ : failed);
        stepNow = false;
        break;
      case State::AwaitingOutput:
        stepNow = false;
        break;
      case State::Posted:
        return complete(self);
    }
    for (int again = 0;; ++again) {
      if (stepNow) {
        // Only what this step queued is this operation's to see written.
        const std::uint64_t before = core_->queued();
        next_ = step_(*core_, bytes_, result_);
        if (core_->queued() != before) mark_ = core_->queued();
      }
      stepNow = true;
      if (!core_->written(mark_)) {
        if (const auto& failed = core_->writeFailed())
          return finish(self, result_ ? result_ : failed);
        if (core_->writing()) {
          state_ = State::AwaitingOutput;
          return core_->changed.async_wait(std::move(self));
        }
        state_ = State::Writing;
        return boost::asio::async_write(core_->next, core_->beginWrite(), std::move(self));
      }
      if (next_ == TlsNext::Done) return finish(self, result_);
      switch (core_->input()) {
        case TlsCore::Input::Buffered:
          // OpenSSL takes every buffered byte before it asks for more: a
          // second turn here would be a fault, not a slow peer.
          if (again > 2) return finish(self, boost::asio::ssl::error::unspecified_system_error);
          continue;
        case TlsCore::Input::Reading:
          state_ = State::AwaitingInput;
          return core_->changed.async_wait(std::move(self));
        case TlsCore::Input::None:
          state_ = State::Reading;
          return core_->next.async_read_some(core_->beginRead(small_), std::move(self));
      }
    }
  }

 private:
  enum class State { Start, Reading, Writing, AwaitingInput, AwaitingOutput, Posted };

  template <class Self>
  void finish(Self& self, const boost::system::error_code& ec) {
    result_ = ec;
    if (state_ != State::Start) return complete(self);
    // Never from within the initiating call.
    state_ = State::Posted;
    boost::asio::post(core_->next.get_executor(), std::move(self));
  }

  template <class Self>
  void complete(Self& self) {
    if constexpr (WithBytes)
      self.complete(result_, result_ ? std::size_t{0} : bytes_);
    else
      self.complete(result_);
  }

  TlsCore* core_;
  Step step_;
  bool small_;
  State state_ = State::Start;
  TlsNext next_ = TlsNext::Done;
  std::uint64_t mark_ = 0;
  std::size_t bytes_ = 0;
  boost::system::error_code result_;
};

}  // namespace detail

class TlsStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using lowest_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;
  using native_handle_type = SSL*;

  // Throws boost::system::system_error when OpenSSL cannot make the connection.
  TlsStream(boost::beast::tcp_stream&& next, boost::asio::ssl::context& ctx);
  TlsStream(TlsStream&&) noexcept = default;
  TlsStream& operator=(TlsStream&&) noexcept = default;
  ~TlsStream();

  executor_type get_executor() noexcept { return core_->next.get_executor(); }
  next_layer_type& next_layer() noexcept { return core_->next; }
  const next_layer_type& next_layer() const noexcept { return core_->next; }
  lowest_layer_type& lowest_layer() noexcept { return core_->next; }
  native_handle_type native_handle() noexcept { return core_->ssl(); }

  // Bytes of ciphertext buffers the stream holds now (0 while idle).
  std::size_t buffered() const noexcept { return core_->buffered(); }

  // void(error_code)
  template <class Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        detail::TlsOp<detail::TlsHandshakeStep, false>(*core_, {type}), token, core_->next);
  }

  // void(error_code, std::size_t): at most one record's plaintext. A close
  // notify from the peer ends reads with asio::error::eof; an end of the
  // stream without one with asio::ssl::error::stream_truncated.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::TlsOp<detail::TlsReadStep<MutableBuffers>, true>(*core_, {buffers}), token,
        core_->next);
  }

  // void(error_code, std::size_t): up to one record, completed once the
  // socket has taken it.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        detail::TlsOp<detail::TlsWriteStep<ConstBuffers>, true>(*core_, {buffers}), token,
        core_->next);
  }

  // void(error_code): sends the close notify and waits for the peer's.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        detail::TlsOp<detail::TlsShutdownStep, false>(*core_, {}), token, core_->next);
  }

  // void(error_code): completes once the peer has sent something (at once
  // when received bytes or decrypted plaintext are pending), holding no
  // buffer meanwhile, so that a connection can wait between requests for
  // next to nothing. A read-side operation: not beside async_read_some.
  // The end of the stream completes it without error (the next read tells
  // eof or stream_truncated); the tcp_stream's expiry ends it with
  // beast::error::timeout, a cancel or close with its error.
  template <class Token>
  auto async_wait_readable(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        detail::TlsOp<detail::TlsPeerSentStep, false>(*core_, {}, true), token, core_->next);
  }

 private:
  std::unique_ptr<detail::TlsCore> core_;
};

}  // namespace tvs
