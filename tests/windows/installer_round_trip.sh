#!/usr/bin/env bash
# The player's installer under Wine, in a Wine prefix of its own (a fresh
# user, no earlier install): a silent install (/S) into the per-user
# programs folder puts the very launcher the build signed there, with its
# uninstaller, a Start-menu shortcut and the entry in the user's list of
# installed programs; the installed launcher runs (the generate mode, which
# checks its own signature first); a silent uninstall removes the launcher
# and its entries and keeps the game data; a reinstall over that data keeps
# it, and an uninstall with /REMOVEDATA takes it all. A folder holding other
# files is refused, as removing the data empties the folder whole.
#
#   installer_round_trip.sh INSTALLER LAUNCHER PRODUCT LAUNCHER_NAME VERSION USER_FOLDER WINE
set -euo pipefail
installer=$1 launcher=$2 product=$3 name=$4 version=$5 user_folder=$6 wine=$7

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

export WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all
# No Mono or Gecko prompts; no desktop entries in the real user's menus for
# the shortcuts made in the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wineserver=${wine%/*}/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

win() { "$wine" "$@"; }
# The uninstaller runs from a copy in the temporary folder and the program
# started ends at once: wait until nothing runs in the prefix.
settle() { "$wineserver" -w; }
unix_path() { win winepath.exe -u "$1" | tr -d '\r'; }
win_var() { win cmd.exe /c echo "%$1%" | tr -d '\r\n'; }
reg_query() { win reg.exe query "$@" 2>/dev/null | tr -d '\r'; }

win wineboot.exe -i >/dev/null 2>&1
settle

local_app_data=$(win_var LOCALAPPDATA)
install_win="$local_app_data\\Programs\\$product"
install_dir=$(unix_path "$install_win")
start_menu=$(unix_path "$(win_var APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs")
user_win="$local_app_data\\${user_folder//\//\\}"
user_dir=$(unix_path "$user_win")
settings_key="HKCU\\Software\\${user_folder//\//\\}"
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
[ -n "$local_app_data" ] && [ -n "$install_dir" ] || fail "no per-user folders in the prefix"

case ${installer##*/} in
  *"$version"*) ;;
  *) fail "the installer's name ${installer##*/} does not carry the version $version" ;;
esac

# A folder of other files: refused, nothing written, no entry.
foreign=$(unix_path 'C:\foreign')
mkdir -p "$foreign"
echo keep >"$foreign/letter.txt"
code=0
win "$installer" /S '/D=C:\foreign' || code=$?
settle
[ "$code" -ne 0 ] || fail "the installer took a folder holding other files"
[ ! -e "$foreign/$name.exe" ] && [ ! -e "$foreign/uninstall.exe" ] || fail "the refused install wrote its files"
[ "$(cat "$foreign/letter.txt")" = keep ] || fail "the refused install touched the folder's file"
reg_query "$uninstall_key" >/dev/null && fail "the refused install made an uninstall entry"

# The install.
win "$installer" /S || fail "the silent install ended with $?"
settle
cmp -s "$launcher" "$install_dir/$name.exe" || fail "the installed launcher differs from the built one"
[ -f "$install_dir/uninstall.exe" ] || fail "no uninstaller"

link="$start_menu/$product.lnk"
[ -f "$link" ] || fail "no Start-menu shortcut $link"
[ "$(od -An -tx1 -N4 "$link" | tr -d ' ')" = 4c000000 ] || fail "$link is no shell link"
# Its target and icon are the installed launcher (the strings are ANSI or
# UTF-16 in the file: compare them without the zero bytes).
[ "$(tr -d '\0' <"$link" | grep -aoF "$install_win\\$name.exe" | wc -l)" -ge 2 ] ||
  fail "the shortcut does not name the installed launcher as its target and icon"

entry=$(reg_query "$uninstall_key") || fail "no uninstall entry $uninstall_key"
value() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$entry"; }
check_value() {
  [ "$(value "$1")" = "$2" ] || fail "$1 is '$(value "$1")', not '$2':"$'\n'"$entry"
}
check_value DisplayName "$product"
check_value DisplayVersion "$version"
check_value Publisher "${user_folder%%/*}"
check_value DisplayIcon "$install_win\\$name.exe,0"
check_value InstallLocation "$install_win"
check_value UninstallString "\"$install_win\\uninstall.exe\""
check_value QuietUninstallString "\"$install_win\\uninstall.exe\" /S"

# The installed launcher runs from its folder: the generate mode checks its
# signature before it writes the versioned copy and the descriptor.
(cd "$install_dir" && win "$name.exe" -generate >generate.out 2>&1) || {
  cat "$install_dir/generate.out" >&2
  fail "the installed launcher's generate mode failed"
}
rm -f "$install_dir/generate.out"
copy="$install_dir/$name.exe_$version.exe"
cmp -s "$launcher" "$copy" || fail "the installed launcher wrote no versioned copy of itself"
[ -f "$install_dir/vqupd.xml" ] || fail "the installed launcher wrote no descriptor"
# The player's own data: the per-user folder and the settings.
mkdir -p "$user_dir"
echo dump >"$user_dir/MiniDump.dmp"
win reg.exe add "$settings_key" /v LoginToken /t REG_SZ /d MTIzOjQ1Ng== /f >/dev/null 2>&1

# A silent uninstall: the launcher and its entries go, the data stays. It
# is started by its Windows path, as the list of installed programs starts
# it (started by a Unix path, Wine names its folder Z:\...).
win "$install_win\\uninstall.exe" /S
settle
[ ! -e "$install_dir/$name.exe" ] || fail "the uninstall left the launcher"
[ ! -e "$install_dir/uninstall.exe" ] || fail "the uninstall left itself"
[ ! -e "$link" ] || fail "the uninstall left the Start-menu shortcut"
reg_query "$uninstall_key" >/dev/null && fail "the uninstall left its entry"
[ -f "$copy" ] && [ -f "$install_dir/vqupd.xml" ] || fail "the silent uninstall removed the game data"
[ -f "$user_dir/MiniDump.dmp" ] || fail "the silent uninstall removed the per-user folder"
reg_query "$settings_key" | grep -q LoginToken || fail "the silent uninstall removed the settings"

# A reinstall over the kept data, then an uninstall told to remove it.
win "$installer" /S || fail "the reinstall over the kept data ended with $?"
settle
cmp -s "$launcher" "$install_dir/$name.exe" || fail "the reinstall did not put the launcher back"
[ -f "$copy" ] || fail "the reinstall removed the game data"
win "$install_win\\uninstall.exe" /S /REMOVEDATA
settle
[ ! -e "$install_dir" ] || fail "the uninstall with /REMOVEDATA left $(ls -A "$install_dir")"
[ ! -e "$user_dir" ] || fail "the uninstall with /REMOVEDATA left the per-user folder"
reg_query "$settings_key" >/dev/null && fail "the uninstall with /REMOVEDATA left the settings"
[ ! -e "$link" ] && ! reg_query "$uninstall_key" >/dev/null || fail "the second uninstall left an entry"
[ "$(cat "$foreign/letter.txt")" = keep ] || fail "an uninstall touched another folder"
echo "installer round trip passed"
