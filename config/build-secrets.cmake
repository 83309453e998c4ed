# Reads the settings of the build from a file of set() lines. The secrets go
# into generated/build_secrets.hpp, which only the preference stores' sources
# and the reward-point set-up include; they are checked here and never
# printed. The product settings, which are not secret, go into
# generated/build_settings.hpp.
set(TV_BUILD_SETTINGS "${CMAKE_SOURCE_DIR}/config/build-settings.dev.cmake"
    CACHE FILEPATH "File of set() lines with the settings of the build")

function(tv_generate_build_secrets settings_file)
  if(NOT EXISTS "${settings_file}")
    message(FATAL_ERROR "TV_BUILD_SETTINGS: no such file: ${settings_file}")
  endif()
  # Inside a function, so the names below stay out of the project's scope.
  include("${settings_file}")
  foreach(entry PASS:16 SALT:16 AES_Key:16 AES_IV:16 MARVOLT_DATA_PASS:20 MARVOLT_DATA_SALT:20
                MV_APP_SECRET:16 MV_MISSION_SECRET_PLAY:32 MV_MISSION_SECRET_VIDEO:32
                MV_MISSION_SECRET_WIN:32)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 length)
    if(NOT DEFINED ${name})
      message(FATAL_ERROR "${settings_file}: build setting ${name} is missing")
    endif()
    string(LENGTH "${${name}}" actual)
    if(NOT actual EQUAL length OR NOT "${${name}}" MATCHES "^[A-Za-z0-9]+$")
      message(FATAL_ERROR
        "${settings_file}: build setting ${name} must be ${length} ASCII letters and digits")
    endif()
  endforeach()
  # Product settings. A file from before a setting existed gets its default.
  foreach(entry
      "CONTACT_ADDRESS|support@talvorine.invalid"
      "APP_SERVICE_ORIGIN|"
      "BUNDLE|com.talvorine.game"
      "OFFICIAL_ACCOUNT_URL|https://social.talvorine.invalid/@talvorine"
      "STORE_DETAILS_PREFIX|https://play.google.com/store/apps/details?id="
      "ADS_APP_KEY|0a1b2c3d4"
      "MV_ORIGIN|"
      "MV_PROVIDER_ORIGIN|"
      "MV_USER_AGENT_SUFFIX| TalvorineApp"
      "MV_DATA_SCRIPT|mv_data")
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} name)
    math(EXPR from "${bar} + 1")
    string(SUBSTRING "${entry}" ${from} -1 default)
    if(NOT DEFINED ${name})
      set(${name} "${default}")
      if(CMAKE_BUILD_TYPE STREQUAL "Release")
        message(WARNING "${settings_file}: ${name} is not set; it takes \"${default}\"")
      endif()
    endif()
  endforeach()
  # Written into a string literal and a mailto: link as it stands.
  if(NOT CONTACT_ADDRESS MATCHES "^[A-Za-z0-9._+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$")
    message(FATAL_ERROR
      "${settings_file}: CONTACT_ADDRESS must be a plain mail address (letters, digits, . _ + -)")
  endif()
  # The services' origins and the app service's settings go into string
  # literals and addresses as they stand.
  foreach(name APP_SERVICE_ORIGIN MV_ORIGIN MV_PROVIDER_ORIGIN)
    if(NOT ${name} MATCHES "^(https://[A-Za-z0-9.-]+(:[0-9]+)?)?$")
      message(FATAL_ERROR "${settings_file}: ${name} must be empty or https://HOST[:PORT]")
    endif()
  endforeach()
  if(NOT BUNDLE MATCHES "^[A-Za-z0-9._]+$")
    message(FATAL_ERROR "${settings_file}: BUNDLE must be letters, digits, '.' and '_'")
  endif()
  foreach(name OFFICIAL_ACCOUNT_URL STORE_DETAILS_PREFIX)
    if(NOT ${name} MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/?=&@%+-]*)?$")
      message(FATAL_ERROR
        "${settings_file}: ${name} must be an https address of plain URL characters")
    endif()
  endforeach()
  # The advertising service's application key: 9 lower-case hex characters.
  if(NOT ADS_APP_KEY MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
    message(FATAL_ERROR "${settings_file}: ADS_APP_KEY must be 9 lower-case hex characters")
  endif()
  # The portal's user-agent suffix and script name go into string literals
  # and a path.
  if(NOT MV_USER_AGENT_SUFFIX MATCHES "^[ A-Za-z0-9._/()+-]*$")
    message(FATAL_ERROR
      "${settings_file}: MV_USER_AGENT_SUFFIX must be letters, digits, spaces and . _ / ( ) + -")
  endif()
  if(NOT MV_DATA_SCRIPT MATCHES "^[A-Za-z0-9_-]+$")
    message(FATAL_ERROR "${settings_file}: MV_DATA_SCRIPT must be letters, digits, _ and -")
  endif()
  if(settings_file STREQUAL "${CMAKE_SOURCE_DIR}/config/build-settings.dev.cmake"
     AND CMAKE_BUILD_TYPE STREQUAL "Release")
    message(WARNING "Release build with the development build settings; "
                    "pass -DTV_BUILD_SETTINGS=<file> for a real release")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/game/data/build_secrets.hpp.in
                 ${CMAKE_BINARY_DIR}/generated/build_secrets.hpp @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/game/data/build_settings.hpp.in
                 ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
endfunction()

tv_generate_build_secrets("${TV_BUILD_SETTINGS}")
