// The store's hashing and the credential cache (secrets.hpp).
#include "server/store/secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace tvs::sql {

namespace {

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

// Fetched once: an implicit fetch per digest costs more than hashing a credential.
const EVP_MD* sha256Md() {
  // The static initialises once even when threads race here. A failed fetch leaves null for good,
  // and sha256 then throws on every call.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct FreeCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// SHA-256 of the parts one after the other, on a context kept per thread.
std::array<unsigned char, 32> sha256(std::initializer_list<std::string_view> parts) {
  thread_local const std::unique_ptr<EVP_MD_CTX, FreeCtx> ctx(EVP_MD_CTX_new());
  const EVP_MD* md = sha256Md();
  std::array<unsigned char, 32> out{};
  unsigned len = 0;
  // Init restarts the reused context, so nothing from an earlier digest, even one that failed
  // midway, enters this one. After a failed step, `ok` skips the rest.
  bool ok = md && ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  for (std::string_view p : parts) ok = ok && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1 && len == out.size();
  if (!ok) throw StoreError("sha256 failed");
  return out;
}

// Reads only the lower-case digits that hex writes; upper case gives -1.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string sha256Hex(std::string_view data) {
  auto md = sha256({data});
  return hex(md.data(), md.size());
}

std::string newSalt() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw StoreError("no randomness");
  return hex(b.data(), b.size());
}

std::string credentialHash(const std::string& salt, std::string_view credential) {
  // The salt goes in as its hex text, not decoded to bytes; CredentialCache::check hashes the same
  // characters, so both get the same digest.
  auto md = sha256({salt, credential});
  return hex(md.data(), md.size());
}

bool sameHash(const std::string& a, const std::string& b) {
  // Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both strings.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string scoreFingerprint(const ScoreRequest& r) {
  // Event 7, player 42, room "r1", type "win" and amount 5 give "7|42|2:r1|3:win|5". The lengths
  // keep a '|' inside a room or type from shifting the fields.
  std::string s = std::to_string(r.event) + '|' + std::to_string(r.player) + '|' +
                  std::to_string(r.roomId.size()) + ':' + r.roomId + '|' +
                  std::to_string(r.type.size()) + ':' + r.type + '|' + std::to_string(r.amount);
  return sha256Hex(s);
}

void CredentialCache::Free::operator()(Slot* p) const {
  std::free(p);
}

CredentialCache::CredentialCache(std::size_t slots) {
  if (slots == 0) return;
  // A power of two lets `id & mask_` pick the slot: 1000 slots become 1024, and ids 5 and 1029
  // share slot 5.
  std::size_t n = std::bit_ceil(slots);
  // calloc: the zero pages of a large block stay unmapped until a slot is written.
  slots_.reset(static_cast<Slot*>(std::calloc(n, sizeof(Slot))));
  // If calloc fails, slots_ stays null: check answers nullopt and put does nothing.
  if (slots_) mask_ = n - 1;
}

std::optional<bool> CredentialCache::check(PlayerId id, std::string_view credential) const {
  // Id 0 would match an empty slot, whose id is also 0.
  if (!slots_ || id == 0) return std::nullopt;
  const std::size_t i = static_cast<std::size_t>(id) & mask_;
  std::array<char, 32> salt{};
  std::array<unsigned char, 32> hash{};
  {
    // The lock covers only the copy; hashing runs after it is released, so it holds up no other
    // player on this stripe.
    std::lock_guard lock(stripe(i));
    if (slots_[i].id != id) return std::nullopt;
    salt = slots_[i].salt;
    hash = slots_[i].hash;
  }
  auto md = sha256({std::string_view(salt.data(), salt.size()), credential});
  return CRYPTO_memcmp(md.data(), hash.data(), md.size()) == 0;
}

void CredentialCache::put(PlayerId id, const std::string& salt, const std::string& hash) {
  // The fixed-size copy and the loop over digit pairs below rely on these exact lengths.
  if (!slots_ || id == 0 || salt.size() != 32 || hash.size() != 64) return;
  Slot s;
  s.id = id;
  std::memcpy(s.salt.data(), salt.data(), salt.size());
  for (std::size_t k = 0; k < s.hash.size(); ++k) {
    int hi = nibble(hash[2 * k]), lo = nibble(hash[2 * k + 1]);
    if (hi < 0 || lo < 0) return;  // not a hash of ours: leave it to the table
    s.hash[k] = static_cast<unsigned char>(hi << 4 | lo);
  }
  const std::size_t i = static_cast<std::size_t>(id) & mask_;
  std::lock_guard lock(stripe(i));
  // Replaces whichever player held the slot; that player's next check returns nullopt.
  slots_[i] = s;
}

}  // namespace tvs::sql
