#pragma once
// The server side of a TLS connection, as the HTTP sessions and the room
// service hold it.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace tvs {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

}  // namespace tvs
