# The launcher's build-time settings. A plain configure gives a development
# build aimed at the local development stack (scripts/devstack); a release
# configure passes the real values with -D. Nothing at run time overrides them.

set(MORVANE_CONTENT_HOST "localhost" CACHE STRING "Content server host (and :port)")
set(MORVANE_CONTENT_HTTPS "https://localhost:8443" CACHE STRING "HTTPS origin of the content server")
set(MORVANE_CONTENT_HTTP "http://localhost:8080" CACHE STRING "Plain-HTTP origin of the content server")

set(MORVANE_LAUNCHER_VERSION "${PROJECT_VERSION}" CACHE STRING "The launcher's own version text")
set(MORVANE_ARCHIVE_BASE_NAME "VQ" CACHE STRING "Base name of the game-data archive")
set(MORVANE_GAME_EXE_NAME "Morvane.exe" CACHE STRING "File name of the game executable")
set(MORVANE_LAUNCHER_EXE_NAME "morvane-launcher" CACHE STRING
    "File name of the launcher program in the install folder")
set(MORVANE_PRODUCT_NAME "Morvane" CACHE STRING "Product name (firewall rule name)")
set(MORVANE_USER_FOLDER "Quillon/Vendrel" CACHE STRING
    "Per-user folder below the data home (~/.local/share): the user data and the settings store")
# The folder is joined to the user's data home: plain relative parts only.
if(NOT MORVANE_USER_FOLDER MATCHES "^[A-Za-z0-9 _.-]+(/[A-Za-z0-9 _.-]+)*$"
   OR MORVANE_USER_FOLDER MATCHES "(^|/)\\.\\.?(/|$)")
  message(FATAL_ERROR "MORVANE_USER_FOLDER must be a relative folder path such as Maker/Product")
endif()
set(MORVANE_GAME_BUILD_URL "${MORVANE_CONTENT_HTTPS}/vq/data/vq.xml" CACHE STRING "Game build descriptor URL")
set(MORVANE_UPDATER_XML_URL "${MORVANE_CONTENT_HTTPS}/vq/updater/vqupd.xml" CACHE STRING "Launcher descriptor URL")
set(MORVANE_UPDATER_FOLDER_URL "${MORVANE_CONTENT_HTTP}/vq/updater/" CACHE STRING "Launcher download folder URL (ends with /)")
set(MORVANE_SERVER_INFO_URL "${MORVANE_CONTENT_HTTPS}/vq/api_getserverinfo.xml" CACHE STRING "Server-info document URL")
set(MORVANE_API_SERVER_HOST "localhost" CACHE STRING
    "Account service host; host:port or [v6]:port names a port of its own")
set(MORVANE_API_SERVER_PORT "9443" CACHE STRING
    "Account service HTTPS port when the host names none (443 in a release)")
set(MORVANE_SUPPORT_EMAIL "support@morvane.invalid" CACHE STRING "Support e-mail address shown to players")
set(MORVANE_LOGIN_TOKEN_SCRAMBLE "0x5C" CACHE STRING "One-byte XOR constant shared with the game")
set(MORVANE_MACHINE_ID_MASK_LOW "0x5A17C3E1" CACHE STRING "32-bit mask of the machine id's low word")
set(MORVANE_MACHINE_ID_MASK_HIGH "0x9D27" CACHE STRING "16-bit mask of the machine id's high word")
set(MORVANE_UPDATE_PUBLIC_KEY "" CACHE STRING "Publisher's Ed25519 public key for launcher builds (PEM)")
set(MORVANE_EXTRA_CA_FILE "${CMAKE_BINARY_DIR}/devstack/ca/ca.crt" CACHE FILEPATH
    "Extra trusted CA file (PEM) besides the system store; empty for none")

# Largest answers accepted, per kind of download, in bytes. An answer that
# announces more fails before its body is read; one that sends more fails as
# soon as it passes the figure.
set(MORVANE_MAX_DESCRIPTOR_SIZE "1048576" CACHE STRING "Largest vq.xml / vqupd.xml accepted (bytes)")
set(MORVANE_MAX_SERVER_INFO_SIZE "1048576" CACHE STRING "Largest server-info document accepted (bytes)")
set(MORVANE_MAX_FILE_LIST_SIZE "134217728" CACHE STRING "Largest published file list accepted (bytes)")
set(MORVANE_MAX_LAUNCHER_SIZE "268435456" CACHE STRING "Largest published launcher file accepted (bytes)")
# A transfer that averages less than LIMIT bytes per second for TIME seconds
# fails, as one that receives nothing for that long does.
set(MORVANE_HTTP_LOW_SPEED_LIMIT "1024" CACHE STRING "Slowest accepted transfer (bytes per second)")
set(MORVANE_HTTP_LOW_SPEED_TIME "60" CACHE STRING "Seconds a transfer may stay below the slowest accepted speed")
# The floor alone lets a server that sends just above it hold a small answer
# for as long as its size limit allows (16 minutes for 1 MiB at 1 KiB/s).
# The small requests (login, hardware report, server information, the
# descriptors) therefore also end after this many seconds in all, connection
# included. The account service and the content server answer them in well
# under a second; the player waits on the login for all of it, and the
# launcher descriptor is tried 10 times 3 s apart, so a dead-slow server
# fails that check within 3 minutes. It stays below the server information's
# one-minute period. File lists, blocks and the launcher file keep only the
# floor: their time grows with their size.
set(MORVANE_HTTP_REQUEST_TIME_LIMIT "15" CACHE STRING
    "Seconds a small request (login, hardware report, server info, descriptors) may take in all")
# The file lists and blocks carry the game's programs; CRC-32 does not stop a
# deliberate change on the way, so plain-HTTP game data is refused.
option(MORVANE_HTTPS_GAME_DATA "Refuse game-data URLs that are not https" ON)
# The main screen's six web links, left to right along its top edge.
set(MORVANE_LINK_WEB "https://duckduckgo.com/" CACHE STRING "Main screen link: a general web page")
set(MORVANE_LINK_FORUM "https://forum.morvane.invalid/" CACHE STRING "Main screen link: the game's forum")
set(MORVANE_LINK_FORUM_NEWS "https://forum.morvane.invalid/news" CACHE STRING
    "Main screen link: the game's forum, its news board")
set(MORVANE_LINK_VIDEO "https://www.youtube.com/" CACHE STRING "Main screen link: a video-sharing site")
set(MORVANE_LINK_SOCIAL_1 "https://social-one.morvane.invalid/morvane" CACHE STRING
    "Main screen link: the game's page on a social network")
set(MORVANE_LINK_SOCIAL_2 "https://social-two.morvane.invalid/morvane" CACHE STRING
    "Main screen link: the game's page on a second social network")

# Turns a CMake value into a C string literal body.
function(morvane_c_escape out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# morvane_settings_library(<target> [VAR value ...]): one generated settings
# unit, to be linked directly by each program that uses it. Each VAR overrides the cache value of
# MORVANE_<VAR> for this library only (the tests build their own this way).
function(morvane_settings_library target)
  set(names LAUNCHER_VERSION ARCHIVE_BASE_NAME GAME_EXE_NAME LAUNCHER_EXE_NAME PRODUCT_NAME USER_FOLDER
      GAME_BUILD_URL
      UPDATER_XML_URL UPDATER_FOLDER_URL SERVER_INFO_URL API_SERVER_HOST API_SERVER_PORT
      SUPPORT_EMAIL LOGIN_TOKEN_SCRAMBLE MACHINE_ID_MASK_LOW MACHINE_ID_MASK_HIGH
      UPDATE_PUBLIC_KEY EXTRA_CA_FILE MAX_DESCRIPTOR_SIZE MAX_SERVER_INFO_SIZE MAX_FILE_LIST_SIZE
      MAX_LAUNCHER_SIZE HTTP_LOW_SPEED_LIMIT HTTP_LOW_SPEED_TIME HTTP_REQUEST_TIME_LIMIT HTTPS_GAME_DATA
      LINK_WEB LINK_FORUM LINK_FORUM_NEWS LINK_VIDEO LINK_SOCIAL_1 LINK_SOCIAL_2)
  foreach(n IN LISTS names)
    set(v_${n} "${MORVANE_${n}}")
  endforeach()
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args key value)
    if(NOT key IN_LIST names)
      message(FATAL_ERROR "unknown build setting ${key}")
    endif()
    set(v_${key} "${value}")
  endwhile()
  foreach(n IN LISTS names)
    morvane_c_escape(S_${n} "${v_${n}}")
  endforeach()
  if(v_HTTPS_GAME_DATA)
    set(S_HTTPS_GAME_DATA true)
  else()
    set(S_HTTPS_GAME_DATA false)
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_BuildSettings.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/launcher/settings/BuildSettings.cpp.in" "${out}" @ONLY)
  # An object library: a program that links it directly always gets these
  # objects, wherever the libraries that read the settings sit on its link
  # line.
  add_library(${target} OBJECT "${out}" "${PROJECT_SOURCE_DIR}/launcher/settings/InstallNames.cpp"
              "${PROJECT_SOURCE_DIR}/launcher/settings/UserFolder.cpp")
  target_link_libraries(${target} PUBLIC morvane_settings_api morvane_engine PRIVATE morvane_warnings)
endfunction()
