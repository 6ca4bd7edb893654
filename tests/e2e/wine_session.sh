# Sourced, not run: decides which build of the launcher this machine can run
# under Wine, brings up a private X server and a Wine prefix for it, and takes
# them down again.
#
#   source tests/e2e/wine_session.sh
#   wine_session_choose_build || exit 1
#   trap wine_session_stop EXIT
#   wine_session_start "$STATE_DIR" || exit 1
#   ... cases ...
#
# wine_session_choose_build
#   The one probe of this machine. Exports E2E_BUILD, the Windows build the
#   run-time tests run: i686, the shipped 32-bit setup.exe under 32-bit Wine,
#   where this machine runs 32-bit programs; x86_64, the 64-bit twin of the
#   same sources under 64-bit Wine, where it doesn't (a kernel without 32-bit
#   emulation fails the 32-bit Wine loader with "Exec format error"). An
#   E2E_BUILD already set (i686 or x86_64) is taken as it is, so the twin can
#   be forced anywhere. Also exports E2E_BUILD_REASON, one line that says why,
#   and E2E_RUNS_32BIT, yes or no, what the probe found whatever was forced.
#   wine_session_start calls it when nobody has.
#
#   E2E_WINEARCH=win64 with the i686 build runs the 32-bit programs in a
#   64-bit prefix (prefix-wow64), as WoW64 runs them on 64-bit Windows.
#
# wine_session_start STATE_DIR
#   STATE_DIR keeps the prefix (STATE_DIR/prefix for i686, prefix64 for
#   x86_64) between runs, because the first boot of a prefix takes tens of
#   seconds and a reused one about one. Logs of Xvfb, wineserver and wineboot
#   go to STATE_DIR/*.log, never to our own stdout or stderr. Exports DISPLAY,
#   WINEPREFIX, WINEARCH, WINEDEBUG and WINEDLLOVERRIDES; for x86_64 also
#   WINELOADER and WINESERVER, and puts STATE_DIR/wine64-bin first in PATH,
#   so that `wine`, `wineboot`, `winepath` and `wineserver` are the 64-bit
#   ones. Returns non-zero with a one-line reason on stderr.
#
# wine_session_stop
#   Safe on every exit path: after a failed or partial start, twice, or with
#   no start at all, and under set -eu.
#
# Xvfb is a child of the shell that sourced this: a bare `wait` there waits
# for it too, so wait for your own jobs by process id.
#
# Locales: Wine maps unix file names through the unix locale, and takes the
# thread locale and ANSI code page from LC_ALL. A run under ja_JP.UTF-8 without
# that locale generated falls back to C: Japanese folder names then cannot be
# opened and the thread locale is not Japanese. Missing locales are generated
# with localedef, which needs root.

# Debian's loaders and servers. Its `wine` wrapper takes the 32-bit loader
# whenever that is installed, even on a kernel that can't run it, and its
# wineboot and winepath go through that wrapper: the 64-bit path calls the
# 64-bit loader by name instead.
WINE_SESSION_LOADER32=/usr/lib/wine/wine
WINE_SESSION_LOADER64=/usr/lib/wine/wine64
WINE_SESSION_SERVER32=/usr/lib/wine/wineserver32
WINE_SESSION_SERVER64=/usr/lib/wine/wineserver64

_wine_session_log() {
  echo "wine_session: $*" >&2
}

_wine_session_have_locale() {
  # locale -a spells the codeset as "utf8"; compare loosely.
  local want
  want=$(echo "$1" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
  locale -a 2>/dev/null | tr 'A-Z' 'a-z' | grep -qx "$want"
}

_wine_session_locales() {
  local loc
  for loc in en_US.UTF-8 ja_JP.UTF-8; do
    _wine_session_have_locale "$loc" && continue
    # Its status counts warnings too; only a locale still missing matters.
    localedef -c -i "${loc%%.*}" -f UTF-8 "$loc" \
      >>"$WINE_SESSION_DIR/localedef.log" 2>&1 || true
    if ! _wine_session_have_locale "$loc"; then
      _wine_session_log "cannot generate locale $loc (see $WINE_SESSION_DIR/localedef.log)"
      return 1
    fi
  done
}

_wine_session_start_x() {
  local state=$WINE_SESSION_DIR display_file=$WINE_SESSION_DIR/xvfb.display
  : >"$display_file" || return 1
  # -displayfd lets the server pick a free display itself and tells us which
  # once it accepts connections, so two sessions never race for the same one.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$display_file" </dev/null >"$state/xvfb.log" 2>&1 &
  WINE_SESSION_XVFB_PID=$!
  echo "$WINE_SESSION_XVFB_PID" >"$state/xvfb.pid"

  local i num=""
  for ((i = 0; i < 100; i++)); do
    num=$(tr -dc '0-9' <"$display_file")
    [[ -n "$num" ]] && break
    if ! kill -0 "$WINE_SESSION_XVFB_PID" 2>/dev/null; then
      _wine_session_log "Xvfb exited at start (see $state/xvfb.log)"
      return 1
    fi
    sleep 0.1
  done
  if [[ -z "$num" ]]; then
    _wine_session_log "Xvfb chose no display within 10 s (see $state/xvfb.log)"
    return 1
  fi
  export DISPLAY=":$num"

  for ((i = 0; i < 50; i++)); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  _wine_session_log "X display $DISPLAY does not answer (see $state/xvfb.log)"
  return 1
}

wine_session_choose_build() {
  [[ -n "${E2E_BUILD_REASON:-}" ]] && return 0
  local why probe
  if probe=$("$WINE_SESSION_LOADER32" --version 2>&1 </dev/null); then
    E2E_RUNS_32BIT=yes
    why="this machine runs 32-bit programs"
  else
    E2E_RUNS_32BIT=no
    why="this machine runs no 32-bit programs ($WINE_SESSION_LOADER32 --version: ${probe##*: })"
  fi
  case "${E2E_BUILD:-}" in
    i686 | x86_64) why="forced by E2E_BUILD=$E2E_BUILD; $why" ;;
    "") if [[ $E2E_RUNS_32BIT == yes ]]; then E2E_BUILD=i686; else E2E_BUILD=x86_64; fi ;;
    *)
      _wine_session_log "E2E_BUILD=$E2E_BUILD: say i686 or x86_64, or leave it unset"
      return 1
      ;;
  esac
  if [[ $E2E_BUILD == i686 ]]; then
    E2E_BUILD_REASON="32-bit build (the shipped setup.exe) under 32-bit Wine; $why"
  else
    E2E_BUILD_REASON="64-bit build (the test twin, never shipped) under 64-bit Wine; $why"
  fi
  export E2E_BUILD E2E_BUILD_REASON E2E_RUNS_32BIT
}

# The 64-bit loader and server under the names every script calls, with
# Debian's wrapper and its tools bypassed.
# The 64-bit loader and server under the names every script calls, with
# Debian's wrapper and its tools bypassed. Scripts, not links: the loader
# goes by the name it was started under, and as "wine" it cannot start.
_wine_session_use_wine64() {
  local bin=$WINE_SESSION_DIR/wine64-bin name
  mkdir -p "$bin" || return 1
  for name in wine wine-stable wineboot winepath; do
    case $name in
      wine*boot | winepath) printf '#!/bin/sh\nexec "%s" %s.exe "$@"\n' "$WINE_SESSION_LOADER64" "$name" ;;
      *) printf '#!/bin/sh\nexec "%s" "$@"\n' "$WINE_SESSION_LOADER64" ;;
    esac >"$bin/$name" && chmod +x "$bin/$name" || return 1
  done
  ln -sfn "$WINE_SESSION_SERVER64" "$bin/wineserver" || return 1
  case ":$PATH:" in
    *":$bin:"*) ;;
    *) export PATH="$bin:$PATH" ;;
  esac
  export WINELOADER=$WINE_SESSION_LOADER64 WINESERVER=$WINE_SESSION_SERVER64
}

_wine_session_start_server() {
  # Started here, detached from our stdout, so that no later wine call spawns
  # a server that inherits a pipe of ours. Persistent, so cases don't pay for
  # a new server each; wine_session_stop ends it. The Debian wrapper forces
  # -p0, hence the binary itself when it is there.
  local log=$WINE_SESSION_DIR/wineserver.log
  if [[ -n "${WINESERVER:-}" ]]; then
    WINE_SESSION_WINESERVER=$WINESERVER
  elif [[ -x $WINE_SESSION_SERVER32 ]]; then
    WINE_SESSION_WINESERVER=$WINE_SESSION_SERVER32
  else
    WINE_SESSION_WINESERVER=wineserver
  fi
  "$WINE_SESSION_WINESERVER" -p </dev/null >>"$log" 2>&1
}

_wine_session_kill_server() {
  local log=$WINE_SESSION_DIR/wineserver.log
  timeout 20 "$WINE_SESSION_WINESERVER" -k </dev/null >>"$log" 2>&1 || true
  timeout 20 "$WINE_SESSION_WINESERVER" -w </dev/null >>"$log" 2>&1 || true
  WINE_SESSION_WINESERVER=
}

_wine_session_unmanaged() {
  awk '/^\[/ { in_key = ($0 ~ /^\[Software\\\\Wine\\\\X11 Driver\]/) }
       in_key && $0 == "\"Managed\"=\"N\"" { found = 1 }
       END { exit !found }' "$WINEPREFIX/user.reg" 2>/dev/null
}

_wine_session_start_wine() {
  local state=$WINE_SESSION_DIR
  local arch_tag
  if [[ $E2E_BUILD == x86_64 ]]; then
    _wine_session_use_wine64 || return 1
    export WINEPREFIX="$state/prefix64" WINEARCH=win64
    arch_tag='#arch=win64'
  elif [[ ${E2E_WINEARCH:-win32} == win64 ]]; then
    # Debian's wrapper runs the 32-bit programs, the 64-bit server the prefix.
    export WINEPREFIX="$state/prefix-wow64" WINEARCH=win64 WINESERVER=$WINE_SESSION_SERVER64
    arch_tag='#arch=win64'
  else
    export WINEPREFIX="$state/prefix" WINEARCH=win32
    arch_tag='#arch=win32'
  fi
  export WINEDEBUG=-all
  # No Mono or Gecko install prompt, and no menu entries written to $HOME.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

  if [[ -f "$WINEPREFIX/system.reg" ]] && ! grep -q "^$arch_tag" "$WINEPREFIX/system.reg"; then
    _wine_session_log "$WINEPREFIX is not a $WINEARCH prefix; remove it"
    return 1
  fi
  # Made before the server starts, which refuses a missing prefix folder.
  mkdir -p "$WINEPREFIX" || return 1
  _wine_session_start_server

  local t0 t1
  t0=$(date +%s%3N)
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    if ! timeout 300 wineboot -i </dev/null >>"$state/wineboot.log" 2>&1; then
      _wine_session_log "wineboot failed (see $state/wineboot.log)"
      return 1
    fi
    # The loader boots a new prefix itself before running wineboot -i, which
    # then starts a second services.exe. With two of them the RpcSs service
    # never starts, and the first window of the session waits 3.5 s for it.
    # A fresh server starts with one.
    _wine_session_kill_server
    _wine_session_start_server
  fi
  # Without a window manager, which Xvfb doesn't have, Wine waits 2 s in
  # DestroyWindow for a managed window to be withdrawn. Unmanaged windows go
  # at once, as they do on Windows.
  if ! _wine_session_unmanaged; then
    if ! timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
        </dev/null >>"$state/wineboot.log" 2>&1; then
      _wine_session_log "cannot set the X11 driver unmanaged (see $state/wineboot.log)"
      return 1
    fi
  fi
  # rundll32 makes a window before it looks at its arguments, so it brings up
  # the desktop process and RpcSs now (about a second) rather than inside
  # whichever case comes first and times its launcher.
  timeout 60 wine rundll32.exe </dev/null >>"$state/wineboot.log" 2>&1 || true
  t1=$(date +%s%3N)
  WINE_SESSION_BOOT_MS=$((t1 - t0))
  echo "$WINE_SESSION_BOOT_MS" >"$state/wineboot.ms"
}

wine_session_start() {
  local state=${1:?usage: wine_session_start STATE_DIR}
  mkdir -p "$state" || return 1
  WINE_SESSION_DIR=$(cd "$state" && pwd -P) || return 1
  wine_session_choose_build || return 1
  _wine_session_locales || return 1
  _wine_session_start_x || return 1
  _wine_session_start_wine || return 1
}

wine_session_stop() {
  if [[ -n "${WINE_SESSION_WINESERVER:-}" && -n "${WINEPREFIX:-}" ]]; then
    _wine_session_kill_server
  fi
  local pid=${WINE_SESSION_XVFB_PID:-}
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    local i
    for ((i = 0; i < 50; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    # Reaps it when it is our child; harmless when it isn't.
    wait "$pid" 2>/dev/null || true
  fi
  WINE_SESSION_XVFB_PID=
  return 0
}
