// The OpenSSL side of TlsStream: the BIO that hands OpenSSL the bytes read
// from the socket and takes what it writes, and the steps of the operations.
// The BIO never makes OpenSSL wait on output (it takes every byte, queued
// behind the socket write in flight), so a write is never left half done
// inside OpenSSL; it asks for input only when it has none.
#include "server/common/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstring>

#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

namespace tvs {

namespace detail {

namespace {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// Big enough for a whole record of the largest kind in one socket read.
constexpr std::size_t kInSize = 17 * 1024;

error_code sslError(unsigned long code) {
  if (code == 0) return asio::ssl::error::unspecified_system_error;
  return {static_cast<int>(code), asio::error::get_ssl_category()};
}

[[noreturn]] void fail(const char* what) {
  throw boost::system::system_error(sslError(ERR_get_error()), what);
}

}  // namespace

struct TlsCore::Bio {
  static TlsCore& core(BIO* b) { return *static_cast<TlsCore*>(BIO_get_data(b)); }

  static int read(BIO* b, char* out, std::size_t len, std::size_t* got) {
    TlsCore& c = core(b);
    BIO_clear_retry_flags(b);
    if (c.inLen_ == 0) {
      BIO_set_retry_read(b);
      *got = 0;
      return 0;
    }
    const std::size_t n = std::min(len, c.inLen_);
    std::memcpy(out, c.inData_, n);
    c.inData_ += n;
    c.inLen_ -= n;
    if (c.inLen_ == 0) c.dropInput();
    *got = n;
    return 1;
  }

  static int write(BIO* b, const char* data, std::size_t len, std::size_t* put) {
    TlsCore& c = core(b);
    BIO_clear_retry_flags(b);
    c.out_.insert(c.out_.end(), data, data + len);
    c.queued_ += len;
    *put = len;
    return 1;
  }

  static long ctrl(BIO* b, int cmd, long, void*) {
    switch (cmd) {
      case BIO_CTRL_FLUSH:  // the socket write follows the OpenSSL call
        return 1;
      case BIO_CTRL_PENDING:
        return static_cast<long>(core(b).inLen_);
      case BIO_CTRL_WPENDING:
        return static_cast<long>(core(b).out_.size() + core(b).sending_.size());
      default:
        return 0;
    }
  }

  static BIO_METHOD* method() {
    static BIO_METHOD* const m = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tvs tls");
      if (!made) fail("BIO_meth_new");
      BIO_meth_set_read_ex(made, &Bio::read);
      BIO_meth_set_write_ex(made, &Bio::write);
      BIO_meth_set_ctrl(made, &Bio::ctrl);
      return made;
    }();
    return m;
  }
};

TlsCore::TlsCore(boost::beast::tcp_stream&& stream, asio::ssl::context& ctx)
    : next(std::move(stream)), changed(next.get_executor()) {
  changed.expires_at(asio::steady_timer::time_point::max());
  ssl_ = SSL_new(ctx.native_handle());
  if (!ssl_) fail("SSL_new");
  // Record buffers only while a record is read or written; a write retried
  // after it needed input may come from a buffer gathered anew.
  SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  BIO* bio = BIO_new(Bio::method());
  if (!bio) {
    SSL_free(ssl_);
    fail("BIO_new");
  }
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);  // one reference, for both directions
}

TlsCore::~TlsCore() {
  SSL_free(ssl_);
}

void TlsCore::beginHandshake(asio::ssl::stream_base::handshake_type type) {
  if (type == asio::ssl::stream_base::client)
    SSL_set_connect_state(ssl_);
  else
    SSL_set_accept_state(ssl_);
}

TlsNext TlsCore::after(int result, error_code& ec) {
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_NONE:
      ec = {};
      return TlsNext::Done;
    case SSL_ERROR_WANT_READ:
      return wantInput(ec);
    case SSL_ERROR_ZERO_RETURN:
      ec = asio::error::eof;
      return TlsNext::Done;
    case SSL_ERROR_SSL:
    case SSL_ERROR_SYSCALL:
      ec = sslError(ERR_get_error());
      ERR_clear_error();
      return TlsNext::Done;
    default:  // the BIO never asks OpenSSL to wait on output
      ec = asio::ssl::error::unexpected_result;
      return TlsNext::Done;
  }
}

TlsNext TlsCore::wantInput(error_code& ec) {
  ec = {};
  if (!inputEnded_) return TlsNext::WantInput;
  ec = (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN)
           ? error_code(asio::error::eof)
           : error_code(asio::ssl::error::stream_truncated);
  return TlsNext::Done;
}

TlsNext TlsCore::handshake(error_code& ec) {
  ERR_clear_error();
  return after(SSL_do_handshake(ssl_), ec);
}

TlsNext TlsCore::read(asio::mutable_buffer into, std::size_t& n, error_code& ec) {
  n = 0;
  if (into.size() == 0) {
    ec = {};
    return TlsNext::Done;
  }
  ERR_clear_error();
  const int r = SSL_read_ex(ssl_, into.data(), into.size(), &n);
  return after(r, ec);
}

TlsNext TlsCore::write(std::span<const asio::const_buffer> from, std::size_t& n, error_code& ec) {
  n = 0;
  if (from.empty()) {
    ec = {};
    return TlsNext::Done;
  }
  const void* data = from[0].data();
  std::size_t size = from[0].size();
  // Small pieces (a header and its body) go out as one record.
  unsigned char gathered[kMaxRecord];
  if (from.size() > 1) {
    size = 0;
    for (const auto& part : from) {
      std::memcpy(gathered + size, part.data(), part.size());
      size += part.size();
    }
    data = gathered;
  }
  ERR_clear_error();
  const int r = SSL_write_ex(ssl_, data, size, &n);
  return after(r, ec);
}

TlsNext TlsCore::shutdown(error_code& ec) {
  for (;;) {
    const std::size_t before = inLen_;
    ERR_clear_error();
    int r = SSL_shutdown(ssl_);
    if (r == 0) r = SSL_shutdown(ssl_);  // ours is queued: now the peer's
    // A record the peer sent before its close notify is dropped with no
    // error queued; go on to the close notify.
    const bool dropped = r < 0 && SSL_get_error(ssl_, r) == SSL_ERROR_SYSCALL &&
                         ERR_peek_error() == 0 &&
                         (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) == 0;
    if (!dropped) return after(r, ec);
    if (inLen_ == 0) return wantInput(ec);
    if (inLen_ == before) return after(r, ec);
  }
}

TlsNext TlsCore::peerSent(error_code& ec) {
  ec = {};
  if (inLen_ > 0 || inputEnded_ || SSL_pending(ssl_) > 0) return TlsNext::Done;
  return TlsNext::WantInput;
}

asio::const_buffer TlsCore::beginWrite() {
  writing_ = true;
  sending_.swap(out_);
  return asio::buffer(sending_);
}

error_code TlsCore::endWrite(const error_code& ec) {
  writing_ = false;
  if (ec) {
    writeError_ = ec;
    std::vector<unsigned char>().swap(out_);
  } else {
    written_ += sending_.size();
  }
  std::vector<unsigned char>().swap(sending_);
  changed.cancel();
  return ec;
}

TlsCore::Input TlsCore::input() const noexcept {
  if (inLen_ > 0 || inputEnded_) return Input::Buffered;
  return reading_ ? Input::Reading : Input::None;
}

asio::mutable_buffer TlsCore::beginRead(bool small) {
  reading_ = true;
  readSmall_ = small;
  if (small) return asio::buffer(head_);
  if (!in_) in_.reset(new unsigned char[kInSize]);
  return asio::buffer(in_.get(), kInSize);
}

error_code TlsCore::endRead(error_code ec, std::size_t n) {
  reading_ = false;
  if (n > 0) {
    inData_ = readSmall_ ? head_.data() : in_.get();
    inLen_ = n;
  } else {
    dropInput();
  }
  if (ec == asio::error::eof) {
    inputEnded_ = true;
    ec = {};
  }
  changed.cancel();
  return ec;
}

void TlsCore::dropInput() {
  in_.reset();
  inData_ = nullptr;
}

std::size_t TlsCore::buffered() const noexcept {
  return (in_ ? kInSize : 0) + out_.capacity() + sending_.capacity();
}

}  // namespace detail

TlsStream::TlsStream(boost::beast::tcp_stream&& next, boost::asio::ssl::context& ctx)
    : core_(std::make_unique<detail::TlsCore>(std::move(next), ctx)) {}

TlsStream::~TlsStream() = default;

}  // namespace tvs
