/*
 * Creates a self-signed certificate and key on disk, and loads a PEM pair into a TLS server
 * context. Creation builds the certificate in memory, signs it once every field is set, then
 * writes key and certificate through writePem(). Loading works only from file paths, so a
 * generated pair must be on disk first. Failures come back as false or nullptr with the reason in
 * `error`.
 */
#include "server/common/tls.hpp"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <functional>
#include <system_error>

#include <spdlog/spdlog.h>

namespace tvs {

namespace fs = std::filesystem;

namespace {

// Deleters for unique_ptr, so each early return below frees the OpenSSL objects.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};

// Builds an extension from OpenSSL's text syntax. The certificate is passed as both issuer and
// subject because it signs itself.
bool addExt(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not adding worked.
  X509_EXTENSION_free(ext);
  return ok;
}

// Writes through a temporary file created with `mode`, then renames, so a
// crash never leaves half a key behind and the key is never world-readable.
bool writePem(const fs::path& path, mode_t mode, const std::function<bool(FILE*)>& write,
              std::string& error) {
  fs::path tmp = path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  // O_EXCL together with the unlink guarantees a new file, so `mode` applies from the start; an
  // existing file would have kept its old permissions.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot create " + tmp.string() + ": " + std::generic_category().message(errno);
    return false;
  }
  // On success the FILE owns the descriptor and fclose closes it; only when fdopen fails must it
  // be closed directly.
  FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    error = "cannot open " + tmp.string();
    return false;
  }
  bool ok = write(f);
  // Flush first, since fsync only sees what has left the stdio buffer. `ok` stands on the right so
  // that both calls run even after an earlier failure.
  ok = (std::fflush(f) == 0) && ok;
  ok = (::fsync(fd) == 0) && ok;
  std::fclose(f);
  if (!ok) {
    ::unlink(tmp.c_str());
    error = "cannot write " + path.string();
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot rename to " + path.string();
    return false;
  }
  return true;
}

std::string altNames(const std::vector<std::string>& extraHosts) {
  std::string alt = "DNS:localhost,IP:127.0.0.1,IP:::1";
  for (const auto& h : extraHosts) {
    if (h.empty() || h == "localhost" || h == "127.0.0.1" || h == "::1" || h == "0.0.0.0" ||
        h == "::")
      continue;
    boost::system::error_code ec;
    boost::asio::ip::make_address(h, ec);
    // A comma or colon would be read as list syntax by the extension parser. An entry that is
    // neither an address nor free of these characters is left out without an error.
    bool nameOk = h.find_first_of(",:= \t") == std::string::npos;
    if (!ec)
      alt += ",IP:" + h;
    else if (nameOk)
      alt += ",DNS:" + h;
  }
  return alt;
}

}  // namespace

bool ensureSelfSignedCert(const fs::path& dir, const std::vector<std::string>& extraHosts,
                          std::string& error) {
  fs::path certPath = dir / "cert.pem";
  fs::path keyPath = dir / "key.pem";
  std::error_code ec;
  bool haveCert = fs::exists(certPath, ec);
  bool haveKey = fs::exists(keyPath, ec);
  // An existing pair is kept without being opened, so a changed `extraHosts` has no effect until
  // both files are removed.
  if (haveCert && haveKey) {
    struct stat st {};
    // 077 selects the group and other bits: mode 0644 leaves 044 and warns, 0600 leaves 0. The
    // pair is used either way.
    if (::stat(keyPath.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
      spdlog::warn("{} is readable by others than its owner", keyPath.string());
    return true;
  }
  // Generating now would overwrite the half that is there, perhaps a key someone supplied.
  if (haveCert != haveKey) {
    error = "only one of " + certPath.string() + " and " + keyPath.string() +
            " exists; remove it or supply both";
    return false;
  }

  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!key || !cert) {
    error = "key generation failed";
    return false;
  }
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  std::FILE* rnd = std::fopen("/dev/urandom", "rb");
  bool gotSerial = rnd && std::fread(serial, 1, sizeof serial, rnd) == sizeof serial;
  if (rnd) std::fclose(rnd);
  if (!gotSerial) {
    error = "no randomness for the serial number";
    return false;
  }
  serial[0] &= 0x7F;  // a positive serial
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from an hour ago, so a client whose clock runs slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("talvorine-server local"), -1,
                             -1, 0);
  // Issuer equal to subject is what makes the certificate self-issued.
  X509_set_issuer_name(cert.get(), name);
  // The "hash" key identifier is computed from the public key, so X509_set_pubkey must come before
  // this.
  bool extOk = addExt(cert.get(), NID_basic_constraints, "critical,CA:TRUE") &&
               addExt(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") &&
               addExt(cert.get(), NID_ext_key_usage, "serverAuth") &&
               addExt(cert.get(), NID_subject_key_identifier, "hash") &&
               addExt(cert.get(), NID_subject_alt_name, altNames(extraHosts));
  // Signing comes last because the signature covers all fields and extensions set above. X509_sign
  // returns the signature's size, or 0 on failure.
  if (!extOk || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    error = "certificate signing failed";
    return false;
  }

  // `ec` is not checked here: if the directory is missing, writePem() fails to create its file and
  // reports that.
  fs::create_directories(dir, ec);
  if (!writePem(
          keyPath, 0600,
          [&](FILE* f) {
            return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
          },
          error))
    return false;
  if (!writePem(
          certPath, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; }, error))
    return false;
  spdlog::info("made a self-signed certificate in {}", certPath.string());
  return true;
}

std::shared_ptr<boost::asio::ssl::context> makeServerTlsContext(const std::string& certFile,
                                                                const std::string& keyFile,
                                                                std::string& error) {
  namespace ssl = boost::asio::ssl;
  // tls_server negotiates the version; the options below rule out everything older than TLS 1.2.
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                   ssl::context::single_dh_use);
  boost::system::error_code ec;
  // The file holds the server's own certificate first, then any intermediates.
  ctx->use_certificate_chain_file(certFile, ec);
  if (ec) {
    error = "cannot load certificate " + certFile + ": " + ec.message();
    return nullptr;
  }
  // Loaded after the certificate, so OpenSSL also rejects a key that does not match it.
  ctx->use_private_key_file(keyFile, ssl::context::pem, ec);
  if (ec) {
    error = "cannot load key " + keyFile + ": " + ec.message();
    return nullptr;
  }
  return ctx;
}

}  // namespace tvs
