# wine-session.sh - one Wine session for the Windows tests; source it, then
#
#   wine_session_start PREFIX   # virtual display, prepared prefix, warm server
#   ...                         # wine, ctest --preset win32, ...
#   wine_session_stop
#
# The order matters. Xvfb runs and DISPLAY is exported before the first wine
# command: a session whose first client had no display can never create
# windows later. The prefix is made once and remade only when the installed
# Wine changes (a prefix made before the 32-bit loader was installed cannot
# load 32-bit programs). Crashes exit at once instead of opening a dialog that
# never closes, and windows are unmanaged, since there is no window manager to
# answer Wine and every hidden window would otherwise stall for seconds. A
# persistent, warmed-up server makes each later wine command cheap and keeps
# the server from holding a build's output pipe open.

# shellcheck shell=bash

wine_session_start() {
    export WINEPREFIX=$1
    export WINEDEBUG=-all

    local display_file
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    WINE_SESSION_XVFB=$!
    local tries=0
    until [ -s "$display_file" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$WINE_SESSION_XVFB" 2>/dev/null; then
            echo "wine-session: Xvfb did not start" >&2
            rm -f "$display_file"
            return 1
        fi
        sleep 0.1
    done
    DISPLAY=":$(head -n 1 "$display_file")"
    export DISPLAY
    rm -f "$display_file"

    # A server left over from an interrupted run of this prefix goes first.
    wineserver -k >/dev/null 2>&1 || true
    local stamp
    stamp="$(wine --version) $(dpkg-query -W -f='${Version}' wine32:i386 2>/dev/null)"
    if [ "$(cat "$WINEPREFIX/.session-stamp" 2>/dev/null)" != "$stamp" ]; then
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
    fi
    wineserver -p </dev/null >/dev/null 2>&1
    if [ ! -f "$WINEPREFIX/.session-stamp" ]; then
        # Without the overrides a new prefix offers to download Mono and Gecko.
        WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wine wineboot --init </dev/null >/dev/null 2>&1
        # This Wine leaves the prefix's font folder empty; without its own
        # fonts (MS Sans Serif, Marlett for the caption buttons) every window
        # is drawn with substitutes of other sizes.
        ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            </dev/null >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
            </dev/null >/dev/null 2>&1
        echo "$stamp" >"$WINEPREFIX/.session-stamp"
    fi
    timeout 120 wine wineboot </dev/null >/dev/null 2>&1
}

wine_session_stop() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "${WINE_SESSION_XVFB:-}" ]; then
        kill "$WINE_SESSION_XVFB" 2>/dev/null || true
        wait "$WINE_SESSION_XVFB" 2>/dev/null || true
        WINE_SESSION_XVFB=
    fi
}
