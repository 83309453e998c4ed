# Reads the settings of the build from a file of set() lines. The secrets go
# into generated/build_secrets.hpp, which only the preference stores' sources
# include; they are checked here and never printed. The product settings,
# which are not secret, go into generated/build_settings.hpp.
set(TV_BUILD_SETTINGS "${CMAKE_SOURCE_DIR}/config/build-settings.dev.cmake"
    CACHE FILEPATH "File of set() lines with the settings of the build")

function(tv_generate_build_secrets settings_file)
  if(NOT EXISTS "${settings_file}")
    message(FATAL_ERROR "TV_BUILD_SETTINGS: no such file: ${settings_file}")
  endif()
  # Inside a function, so the names below stay out of the project's scope.
  include("${settings_file}")
  foreach(entry PASS:16 SALT:16 AES_Key:16 AES_IV:16 MARVOLT_DATA_PASS:20 MARVOLT_DATA_SALT:20)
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
  if(NOT DEFINED CONTACT_ADDRESS)
    set(CONTACT_ADDRESS "support@talvorine.invalid")
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      message(WARNING "${settings_file}: CONTACT_ADDRESS is not set; "
                      "the contact mail goes to ${CONTACT_ADDRESS}")
    endif()
  endif()
  # Written into a string literal and a mailto: link as it stands.
  if(NOT CONTACT_ADDRESS MATCHES "^[A-Za-z0-9._+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$")
    message(FATAL_ERROR
      "${settings_file}: CONTACT_ADDRESS must be a plain mail address (letters, digits, . _ + -)")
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
