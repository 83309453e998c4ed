# DEVELOPMENT VALUES — a release supplies its own.
#
# Secrets of the build for the enciphered preference stores. A release build
# passes -DTV_BUILD_SETTINGS=/path/to/its/file with the same set() lines and
# values of its own; see docs/build-settings.md. Each value is ASCII letters and
# digits of the length noted.

# The older typed store: pass phrase and salt for key derivation (16 each).
set(PASS "lSNlYB8jBNk0CKKv")
set(SALT "AH1QGFsuXrimhrLR")

# The current store: AES-128 key and IV (16 each).
set(AES_Key "DtGQXTZOtQTvFqTE")
set(AES_IV "rYRpERkvWKvr9CRu")

# The reward-point store: pass phrase and salt for key derivation (20 each).
set(MARVOLT_DATA_PASS "5qceXG86VUUlzrTfytJj")
set(MARVOLT_DATA_SALT "KDIb2PW8WAlHeSEgwUP8")
