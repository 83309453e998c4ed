# DEVELOPMENT VALUES — a release supplies its own.
#
# Settings of the build: the secrets of the enciphered preference stores and
# the product settings. A release build passes -DTV_BUILD_SETTINGS=/path/to/its/file
# with the same set() lines and values of its own; see docs/build-settings.md.
# Each secret is ASCII letters and digits of the length noted.

# The older typed store: pass phrase and salt for key derivation (16 each).
set(PASS "lSNlYB8jBNk0CKKv")
set(SALT "AH1QGFsuXrimhrLR")

# The current store: AES-128 key and IV (16 each).
set(AES_Key "DtGQXTZOtQTvFqTE")
set(AES_IV "rYRpERkvWKvr9CRu")

# The reward-point store: pass phrase and salt for key derivation (20 each).
set(MARVOLT_DATA_PASS "5qceXG86VUUlzrTfytJj")
set(MARVOLT_DATA_SALT "KDIb2PW8WAlHeSEgwUP8")

# The reward-point service: this game's app secret (16) and its three
# missions in order, play, video, win (32 each). A local talvorine-server
# takes the same values as its defaults.
set(MV_APP_SECRET "TalvorineDevApp1")
set(MV_MISSION_SECRET_PLAY "TalvorineDevMissionPlay000000001")
set(MV_MISSION_SECRET_VIDEO "TalvorineDevMissionVideo00000001")
set(MV_MISSION_SECRET_WIN "TalvorineDevMissionWin0000000001")

# Product settings (not secret).
# Recipient of the contact mail: a plain address (letters, digits, . _ + -).
set(CONTACT_ADDRESS "support@talvorine.invalid")

# The app service's origin, https://HOST[:PORT]; empty: the game backend's
# (the local talvorine-server serves both).
set(APP_SERVICE_ORIGIN "")
# This app's key in the app service's property table: letters, digits, . _
set(BUNDLE "com.talvorine.game")
# The maker's official account page, opened by the maintenance notice.
set(OFFICIAL_ACCOUNT_URL "https://social.talvorine.invalid/@talvorine")
# The store's details page of an app, up to the app's identifier.
set(STORE_DETAILS_PREFIX "https://play.google.com/store/apps/details?id=")
# The advertising service's application key: 9 lower-case hex characters.
set(ADS_APP_KEY "8f3c1e9a7")
# The reward-point service's origin, https://HOST[:PORT]; empty: the game
# backend's (the local talvorine-server serves it under /points/).
set(MV_ORIGIN "")
# The origin of the sign-in provider's pages ("/ap/..."); empty: MV_ORIGIN's.
set(MV_PROVIDER_ORIGIN "")
# Appended to the web view's user agent: the service knows its page is shown
# inside the game. Letters, digits, spaces and . _ / ( ) + -
set(MV_USER_AGENT_SUFFIX " TalvorineApp")
# The name of the service's data script under "mysql/" (without ".php").
set(MV_DATA_SCRIPT "mv_data")
