#!/usr/bin/env bash
# make test-package: the .deb unpacked into a temporary root (dpkg-deb -x) and `cmake --install`
# into a temporary prefix, each used as an installed program: the links on bin/, the libraries
# bound from the installed Dll/, conversions (two-pass included) started from another folder,
# the desktop entry, the icon, the metadata, the manual page, presets of a read-only program
# folder; and an install into a prefix that cannot be written fails with the system's message.
# Usage: tests/package/run.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
app_id=example.bremlock.quorlane
work=$(mktemp -d "${TMPDIR:-/tmp}/quorlane-package-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
# An unprivileged user must reach the trees below (the read-only checks run as one under root).
chmod 755 "$work"

failures=0
fail() { echo "FAIL [$tree]: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok   [$tree]: $*"; }

# Runs a command as an unprivileged user: as root through setpriv ("nobody"), otherwise as is.
as_user() {
  if [[ $(id -u) -eq 0 ]]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
  else
    "$@"
  fi
}

deb=$(ls -t "$build"/packages/quorlane_*.deb 2>/dev/null | head -n1 || true)
[[ -n $deb ]] || { echo "no package under $build/packages: run make package first" >&2; exit 1; }

# The clip is our own fixture generator's; every conversion takes 1.5 s of it.
mkdir -p "$work/clips"
clip=$("$build/tests/bin/quorlane-browser-clip" "$work/clips")

# The help texts name every command and flag; the manual page and the completion must too.
cli_words() {
  local cli=$1
  {
    "$cli" --help | grep -oE '^  [a-z]+ ' | tr -d ' '
    { "$cli" --help; "$cli" convert --help; "$cli" serve --help; } | grep -oE -- '--[a-z][a-z-]*'
  } | sort -u
}

check_tree() {
  local p=$1  # the prefix: root/usr or the install prefix
  local appdir="$p/lib/quorlane"

  # Relative links on bin/ to the real programs.
  local names=(quorlane-cli)
  [[ -f $src/app/main.cpp ]] && names+=(quorlane)  # the windowed program, once it is built
  for name in "${names[@]}"; do
    local link="$p/bin/$name"
    if [[ -L $link && $(readlink "$link") != /* && $(readlink -f "$link") == "$(readlink -f "$appdir/$name")" && -x $appdir/$name ]]; then
      ok "bin/$name links to lib/quorlane/$name"
    else
      fail "bin/$name is not a relative link to lib/quorlane/$name"
    fi
  done

  # The program folder as the build lays it out.
  [[ -x $appdir/quorlane-pass2-trial && -f $appdir/Dll/libmyutil.so ]] || fail "helper program or Dll/ missing"
  if diff <(cd "$build/bin/Data" && find . | sort) <(cd "$appdir/Data" && find . | sort) >"$work/data.diff"; then
    ok "Data/ holds what the build made"
  else
    fail "Data/ differs from the build's: $(cat "$work/data.diff")"
  fi

  # From another working folder, through the link on bin/.
  local cwd="$work/$tree-cwd"
  mkdir -p "$cwd"
  cd "$cwd"
  local cli="$p/bin/quorlane-cli"
  if [[ $(LD_DEBUG=files "$cli" libs 2>"$work/ld.txt") == ok ]] &&
     grep -q "file=$appdir/Dll/libmyutil.so " "$work/ld.txt"; then
    ok "libs loads, libmyutil.so from the installed Dll/"
  else
    fail "libs: $("$cli" libs 2>&1)"
  fi

  local common=(--format FLV --trim 0:1500 --jobs 1 --no-page)
  if "$cli" convert "${common[@]}" --out one "$clip" >"$work/out.txt" 2>&1 && check_flv one/clip.flv; then
    ok "convert --format FLV"
  else
    fail "convert --format FLV: $(cat "$work/out.txt")"
  fi
  # Pass 2 opens its encoder through the helper program in the program folder first.
  if "$cli" convert "${common[@]}" --out pass1 --extra pass=1 --extra passlogfile="$cwd/stats" "$clip" >"$work/out.txt" 2>&1 &&
     [[ -s $cwd/stats-0.log ]] &&
     "$cli" convert "${common[@]}" --out pass2 --extra pass=2 --extra passlogfile="$cwd/stats" "$clip" >>"$work/out.txt" 2>&1 &&
     check_flv pass2/clip.flv; then
    ok "two-pass conversion"
  else
    fail "two-pass conversion: $(cat "$work/out.txt")"
  fi
  cd "$work"

  # Desktop entry: valid, opens files with the program, for video types, with our icon.
  local desktop="$p/share/applications/$app_id.desktop"
  if desktop-file-validate "$desktop" && grep -qx 'Exec=quorlane %F' "$desktop" &&
     grep -q '^MimeType=.*video/mp4;' "$desktop" && grep -qx "Icon=$app_id" "$desktop"; then
    ok "desktop entry"
  else
    fail "desktop entry $desktop"
  fi
  local icons="$p/share/icons/hicolor"
  [[ -f $icons/scalable/apps/$app_id.svg ]] || fail "scalable icon missing"
  for size in 16 22 24 32 48 64 128 256; do
    file "$icons/${size}x${size}/apps/$app_id.png" 2>/dev/null | grep -q "PNG image data, $size x $size" ||
      fail "icon ${size}x${size} missing or of another size"
  done
  ok "icons checked"
  appstreamcli validate --no-net "$p/share/metainfo/$app_id.metainfo.xml" >"$work/as.txt" 2>&1 &&
    ok "AppStream metadata" || fail "AppStream metadata: $(cat "$work/as.txt")"

  # Manual page and completion cover every command and flag of the help texts.
  local man="$p/share/man/man1/quorlane-cli.1.gz" completion="$p/share/bash-completion/completions/quorlane-cli"
  if [[ -f $man ]] && LC_ALL=C MANWIDTH=1000 man --warnings -l "$man" >"$work/man.txt" 2>"$work/man.err" && [[ ! -s $work/man.err ]]; then
    local missing=()
    while read -r word; do
      grep -qF -- "$word" "$work/man.txt" || missing+=("man:$word")
      grep -qF -- "$word" "$completion" || missing+=("completion:$word")
    done < <(cli_words "$cli")
    [[ ${#missing[@]} -eq 0 ]] && ok "manual page and completion name every command and flag" ||
      fail "not documented: ${missing[*]}"
  else
    fail "manual page does not render cleanly: $(cat "$work/man.err" 2>/dev/null)"
  fi
  # Completion as bash runs it: commands, flags, values, the presets of the chosen format.
  local words expected got failed_before=$failures
  while IFS='|' read -r words expected; do
    # shellcheck disable=SC2086
    got=$(completes "$completion" "$cli" $words | tr '\n' ' ')
    [[ $got == "$expected " ]] || fail "completing '$words': '$got' instead of '$expected'"
  done <<'CASES'
conv|convert
convert --for|--format
convert --format -|SWF FLV MP4 WebM
convert --format webm --preset Sm|Small\ 360p
convert --format FLV --preset Wide|Wide\ 320x180\ \(16:9\) Wide\ 480x270\ \(16:9\) Wide\ 640x360\ \(16:9\)
libs --v|--verbose
CASES
  [[ $failures -eq $failed_before ]] && ok "bash completion"

  # A program folder the user cannot write: the presets come from the user's data folder, seeded
  # from the installed live file, and nothing changes beside the program.
  local home="$work/$tree-home"
  mkdir -p "$home" && chmod 777 "$home"
  [[ $(id -u) -eq 0 ]] || chmod -R a-w "$appdir/Data/Tamsvale"
  local before after
  before=$(snapshot "$appdir")
  if as_user env -u XDG_DATA_HOME HOME="$home" "$cli" presets --format FLV >"$work/presets.txt" 2>&1 &&
     cmp -s "$home/.local/share/Bremlock/Quorlane/Tamsvale/FLVProfile.ini" "$appdir/Data/Tamsvale/FLVProfile.ini"; then
    ok "read-only program folder: live presets seeded into the user's data folder"
  else
    fail "read-only program folder: $(cat "$work/presets.txt")"
  fi
  after=$(snapshot "$appdir")
  [[ $before == "$after" ]] || fail "files changed beside the program"
}

# What the completion offers for the words after its program; the last word is the one being
# completed, "-" standing for an empty one.
completes() {
  local completion=$1
  shift
  bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
    words=("$@"); [[ ${words[-1]} == - ]] && words[-1]=""
    COMP_WORDS=("${words[@]}"); COMP_CWORD=$((${#words[@]} - 1)); COMP_LINE="${words[*]}"
    COMP_POINT=${#COMP_LINE}; _quorlane_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}

# Every name and every file's checksum under a folder.
snapshot() {
  (cd "$1" && find . | sort && find . -type f -print0 | sort -z | xargs -0 md5sum)
}

# A conversion's result: an FLV with one video stream and about the trimmed length.
check_flv() {
  local info
  info=$("$cli" probe "$1") || return 1
  grep -qx 'VideoStreamCount: 1' <<<"$info" || return 1
  local us
  us=$(sed -n 's/^Duration: //p' <<<"$info")
  [[ $us -ge 1000000 && $us -le 3000000 ]]
}

# 1. The package, unpacked.
tree=deb
root="$work/root"
dpkg-deb -x "$deb" "$root"
check_tree "$root/usr"

# 2. cmake --install into a temporary prefix.
tree=install
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.txt" 2>&1 || { cat "$work/install.txt"; exit 1; }
check_tree "$prefix"

# 3. A prefix that cannot be written: the install fails and says why in the system's words.
tree=unwritable
locked="$work/locked"
mkdir -p "$locked" && chmod 555 "$locked"
if as_user cmake --install "$build" --prefix "$locked/usr" >"$work/locked.txt" 2>&1; then
  fail "install into a read-only prefix succeeded"
elif grep -q "Permission denied" "$work/locked.txt"; then
  ok "install into a read-only prefix fails: $(grep -m1 'Permission denied' "$work/locked.txt")"
else
  fail "install into a read-only prefix failed without the system's message: $(cat "$work/locked.txt")"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
