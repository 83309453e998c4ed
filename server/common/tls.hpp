#pragma once
// TLS for the servers: a server context from a certificate and key in PEM
// files, and a self-signed pair made once for local play.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

namespace tvs {

// Makes `dir`/cert.pem and `dir`/key.pem (key mode 0600) unless both exist. The
// certificate names localhost, 127.0.0.1, ::1 and each of `extraHosts` (names or
// addresses) and is its own trust anchor, so a client can pin it as its CA file.
bool ensureSelfSignedCert(const std::filesystem::path& dir,
                          const std::vector<std::string>& extraHosts, std::string& error);

// A TLS 1.2+ server context; nullptr with `error` set when a file does not load.
std::shared_ptr<boost::asio::ssl::context> makeServerTlsContext(const std::string& certFile,
                                                                const std::string& keyFile,
                                                                std::string& error);

}  // namespace tvs
