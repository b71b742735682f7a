# Launcher signing keys.
#
# Every build folder gets two Ed25519 key pairs of its own, made once with
# openssl at the first configure and never committed: "dev" signs the
# development launcher builds and the tests' launchers; "other" is a key the
# launcher does not trust, for the tests.
#
# A development build (MORVANE_UPDATE_PUBLIC_KEY and _FILE both empty) trusts
# the dev key, and its launchers are signed right after linking so that the
# generate mode can publish them. A release build passes the publisher's
# public key and is signed by the maintainer with morvane-sign and the
# private key kept outside the build.

set(MORVANE_UPDATE_PUBLIC_KEY_FILE "" CACHE FILEPATH
    "File with the publisher's Ed25519 public key (PEM); overrides MORVANE_UPDATE_PUBLIC_KEY")

find_program(MORVANE_OPENSSL openssl REQUIRED)
set(MORVANE_KEY_DIR "${CMAKE_BINARY_DIR}/signing")

# morvane_signing_key(<name>): ${MORVANE_KEY_DIR}/<name>.key (private, mode
# 0600) and <name>.pub, made when missing.
function(morvane_signing_key name)
  set(key "${MORVANE_KEY_DIR}/${name}.key")
  set(pub "${MORVANE_KEY_DIR}/${name}.pub")
  if(NOT EXISTS "${key}" OR NOT EXISTS "${pub}")
    file(MAKE_DIRECTORY "${MORVANE_KEY_DIR}")
    execute_process(COMMAND "${MORVANE_OPENSSL}" genpkey -algorithm ed25519 -out "${key}"
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(rc EQUAL 0)
      file(CHMOD "${key}" PERMISSIONS OWNER_READ OWNER_WRITE)
      execute_process(COMMAND "${MORVANE_OPENSSL}" pkey -in "${key}" -pubout -out "${pub}"
                      RESULT_VARIABLE rc ERROR_VARIABLE err)
    endif()
    if(NOT rc EQUAL 0)
      file(REMOVE "${key}" "${pub}")
      message(FATAL_ERROR "cannot make the ${name} signing key with ${MORVANE_OPENSSL}: ${err}")
    endif()
  endif()
endfunction()

morvane_signing_key(dev)
morvane_signing_key(other)
file(READ "${MORVANE_KEY_DIR}/dev.pub" MORVANE_DEV_PUBLIC_KEY)
set(MORVANE_DEV_SIGNING_KEY "${MORVANE_KEY_DIR}/dev.key")
set(MORVANE_OTHER_SIGNING_KEY "${MORVANE_KEY_DIR}/other.key")

if(NOT MORVANE_UPDATE_PUBLIC_KEY_FILE STREQUAL "")
  file(READ "${MORVANE_UPDATE_PUBLIC_KEY_FILE}" MORVANE_UPDATE_PUBLIC_KEY)
endif()
if(MORVANE_UPDATE_PUBLIC_KEY STREQUAL "")
  # Shadows the empty cache value for this build's settings unit.
  set(MORVANE_UPDATE_PUBLIC_KEY "${MORVANE_DEV_PUBLIC_KEY}")
  set(MORVANE_SIGN_AFTER_LINK ON)
else()
  set(MORVANE_SIGN_AFTER_LINK OFF)
endif()
string(LENGTH "${MORVANE_UPDATE_PUBLIC_KEY}" key_length)
if(key_length GREATER 511)
  message(FATAL_ERROR "MORVANE_UPDATE_PUBLIC_KEY does not fit its 512-byte setting")
endif()
if(NOT MORVANE_UPDATE_PUBLIC_KEY MATCHES "^-----BEGIN PUBLIC KEY-----")
  message(FATAL_ERROR "MORVANE_UPDATE_PUBLIC_KEY is not a PEM public key")
endif()

# morvane_sign_after_link(<target>): signs the target's file with the dev key
# each time it is linked (development builds only).
# A cross-build signs with a morvane-sign built for the build machine
# (MORVANE_HOST_MORVANE_SIGN).
function(morvane_sign_after_link target)
  if(MORVANE_SIGN_AFTER_LINK)
    if(CMAKE_CROSSCOMPILING)
      if(NOT EXISTS "${MORVANE_HOST_MORVANE_SIGN}")
        message(FATAL_ERROR "A cross-build needs MORVANE_HOST_MORVANE_SIGN: morvane-sign built for this machine")
      endif()
      set(sign "${MORVANE_HOST_MORVANE_SIGN}")
    else()
      add_dependencies(${target} morvane-sign)
      set(sign morvane-sign)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${sign} --key "${MORVANE_DEV_SIGNING_KEY}" "$<TARGET_FILE:${target}>"
                       VERBATIM)
  endif()
endfunction()
