#!/usr/bin/env bash
# Soak test of the real window, used the way a person uses it: the program
# started as a user starts it (no automation), under a window manager
# (openbox) with a tray host (trayer), signed in to a local box server whose
# storage holds requests back so that uploads take seconds to minutes. For
# the given time it sends batches of files of several sizes through the
# window's own input (the file chooser, typed into with Ctrl+L; and second
# starts of the program with file arguments, answered in the offer dialog),
# pauses and resumes from the tray, opens the queue and the box again, and
# waits idle after every batch (the window has to survive the quiet after
# the last upload as well as the uploads). Clicks and keys are real X input
# (xdotool). At the end the program must still run with its window, every
# file must be complete on the box server, and "Afsluiten" in the tray, and
# in a second start SIGTERM, must end it with exit code 0 and no sanitizer
# report.
#
#   scripts/soak.sh [--minutes N]      (default 3; N may be a fraction)
# New batches start for N minutes; the last one started is seen through to
# its idle wait, so a run lasts N minutes plus one batch and the start-up.
#
# KAVELO_BUILD_DIR picks the build (default build/). Screenshots, logs and,
# after a crash, the core file and its backtrace go to $KAVELO_BUILD_DIR/soak/
# (or KAVELO_SOAK_OUT, for runs side by side).
# Everything listens on loopback only; every process started here is ended.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

minutes=3
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=${2:?--minutes wants a number}; shift 2 ;;
    --minutes=*) minutes=${1#--minutes=}; shift ;;
    *) echo "gebruik: scripts/soak.sh [--minutes N]" >&2; exit 2 ;;
  esac
done
[[ "$minutes" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "soak: --minutes wants a number, not $minutes" >&2; exit 2; }

if [ -z "${KAVELO_DESKTOP_SESSION:-}" ]; then exec "$ROOT/scripts/with-desktop.sh" "$0" --minutes "$minutes"; fi

BUILD=${KAVELO_BUILD_DIR:-$ROOT/build}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
APP=$BUILD/app/kavelo-desktop
DEVSERVER=$BUILD/devserver/kavelo-devserver
OUT=${KAVELO_SOAK_OUT:-$BUILD/soak}
for f in "$APP" "$DEVSERVER"; do
  [ -x "$f" ] || { echo "soak: $f is not built" >&2; exit 1; }
done
for tool in openbox trayer xdotool xprop node curl; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing (./dev setup installs it)" >&2; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "soak: no X display" >&2; exit 1; }
rm -rf "$OUT"
mkdir -p "$OUT"

# The file chooser is the desktop portal's, as on a desktop that has one.
export GTK_USE_PORTAL=${GTK_USE_PORTAL:-1}

tmp=$(mktemp -d /tmp/kavelo-soak-XXXXXX)
pids=()
app=""
cleanup() {
  local p f
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}" $app; do wait "$p" 2>/dev/null || true; done
  # The logs stay for a look afterwards (the program's log has no keys,
  # tokens or file contents); the files and the server's data go.
  for f in "$tmp"/*.log "$tmp"/config/Kavelo/logs/*; do
    [ -f "$f" ] && cp "$f" "$OUT/" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Libraries of the toolkit keep some allocations to the end of the process;
# the soak also uses the portal's file chooser, which keeps a few more.
cat "$ROOT/app/host/toolkit_leaks.supp" "$ROOT/scripts/soak_leaks.supp" >"$tmp/leaks.supp"
export LSAN_OPTIONS="suppressions=$tmp/leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# Full stacks for what is allocated: the toolkit's libraries have no frame
# pointers, and without them a leak report ends in g_malloc and matches no
# suppression.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"

t0=$SECONDS
last_done_at=$SECONDS
datadir=$tmp/config/Kavelo
say() { printf 'soak: [%4ds] %s\n' $((SECONDS - t0)) "$*"; }
fail() {
  # A step that failed because the program or its page has gone says so first.
  if [ -n "$app" ] && ! kill -0 "$app" 2>/dev/null; then died; fi
  if [ -n "$app" ] && [[ "$*" != *"web process"* ]] && web_process_lost; then
    echo "soak: FOUT: the window's web process had ended, so the page had started over" >&2
  fi
  echo "soak: FOUT: $*" >&2
  shot failure || true
  local f
  for f in "$tmp"/*.log "$datadir"/logs/*; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

# The bounds given to wait_for are generous: under load on a small machine
# everything takes longer, and a bound only decides how long a real failure
# takes to be reported.
WAIT_STEP=0.25
. "$ROOT/scripts/lib/wait.sh"

shots=0
shot() {  # shot NAME: a screenshot of the whole display into $OUT
  shots=$((shots + 1))
  /usr/bin/import -window root "$OUT/$(printf '%02d' $shots)-$1.png" 2>/dev/null
}

# ---- the desktop: a window manager and a tray host on the session's display ----
openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 30 wm_running || fail "openbox did not start"
trayer --edge top --align right --widthtype request --height 32 --SetDockType true --SetPartialStrut true \
  --transparent false --tint 0xdddddd >"$tmp/trayer.log" 2>&1 &
pids+=($!)
wait_for 30 xdotool search --class trayer >/dev/null || fail "trayer did not start"
say "openbox and trayer run on $DISPLAY"

# ---- the box server: storage holds back part of the requests ----
"$DEVSERVER" --data "$tmp/server" --listen 127.0.0.1:0 --fault-delay 0.8 --fault-delay-ms 2500 \
  >"$tmp/devserver.out" 2>"$tmp/devserver.log" &
pids+=($!)
wait_for 30 grep -q '^listening on ' "$tmp/devserver.out" || fail "the box server did not start"
origin=$(sed -n 's/^listening on //p' "$tmp/devserver.out" | head -n 1)
case "$origin" in http://127.0.0.1:*) ;; *) fail "the box server is not on loopback: $origin" ;; esac
say "box server at $origin"

USER_EMAIL=soak@example.org
RECIPIENT=ontvanger@example.net
export XDG_CONFIG_HOME=$tmp/config
mkdir -p "$datadir"
printf '{"v":1,"serverUrl":"%s"}\n' "$origin" >"$datadir/config.json"
log=$datadir/logs/kavelo.log

# server_count PATTERN: how many requests in the server's log match.
server_count() { grep -c -- "$1" "$tmp/devserver.log" || true; }
# The box server as the signed-in user sees it.
api() { curl -sf --max-time 20 -H "Authorization: Bearer dev:$USER_EMAIL" "$origin$1"; }

# ---- the program, started as a user starts it ----
# Core files of a crash land in the program's working directory.
ulimit -c unlimited 2>/dev/null || true
mkdir -p "$tmp/cwd"
start_app() {  # start_app LOGNAME: the program in the background, $app its pid
  (cd "$tmp/cwd" && exec "$APP") >"$tmp/$1.log" 2>&1 &
  app=$!
}

sanitizer_report() { grep -q 'ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:' "$@"; }

# died: the program ended while it should run; reports how, with a backtrace
# from the core file when there is one.
died() {
  local status=0
  wait "$app" || status=$?
  app=""
  say "the program ended unasked with status $status"
  local core
  core=$(ls -t "$tmp"/cwd/core* 2>/dev/null | head -n 1 || true)
  # The core file itself (gigabytes of address space reserved by the web
  # engine) goes with the temporary folder; its backtrace stays.
  if [ -n "$core" ] && command -v gdb >/dev/null; then
    gdb -q -batch -ex 'bt 40' -ex 'thread apply all bt 12' "$APP" "$core" 2>&1 |
      grep -v '^\[New LWP\|^warning: \|^$' >"$OUT/backtrace.txt" || true
    sed -n '1,50p' "$OUT/backtrace.txt" >&2
  fi
  fail "the program died $(when_text) (status $status)"
}

alive() { kill -0 "$app" 2>/dev/null; }
when_text() {  # when it happened, seen from the uploads
  local done
  done=$(completed)
  if [ "$done" -ge "$sent_files" ]; then
    echo "$((SECONDS - last_done_at)) s after the last upload finished"
  else
    echo "while $((sent_files - done)) of $sent_files uploads were unfinished"
  fi
}
# The program's windows named Kavelo are its main window and its tray icon
# (an embedded window in the tray host): the main window is the wide one.
width_of() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'; }
named_kavelo() { xdotool search --onlyvisible --pid "$app" --name '^Kavelo$' 2>/dev/null || true; }
window() {
  local w
  for w in $(named_kavelo); do
    [ "$(width_of "$w")" -ge 300 ] 2>/dev/null && { echo "$w"; return; }
  done
}
window_there() { [ -n "$(window)" ]; }
tray_icon() {
  local w
  for w in $(named_kavelo); do
    [ "$(width_of "$w")" -lt 100 ] 2>/dev/null && { echo "$w"; return; }
  done
}
# The page's web process ended (crashed, or was stopped): the host loads
# the page again, and whatever the user was doing on it is gone.
web_process_lost() { grep -q '"het webproces van het venster is gestopt"' "$log" 2>/dev/null; }
check_up() {  # the program runs, its window exists and its page never had to start over
  alive || died
  web_process_lost && fail "the window's web process ended $(when_text)"
  window_there && return 0
  # A crashing program loses its window a moment before its process has
  # ended (the core file is still being written): wait for one or the other.
  wait_for 120 gone_or_window || true
  alive || died
  window_there || fail "the window is gone while the program runs"
}
gone_or_window() { ! alive || window_there; }

# ---- real input ----
win=""
focus_window() {
  win=$(window)
  [ -n "$win" ] || fail "no window to type into"
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win"
}
keys() { xdotool key --clearmodifiers --delay 120 "$@"; }
type_text() { xdotool type --clearmodifiers --delay 30 -- "$1"; }
click_at() {  # click_at X Y: a left click at window coordinates
  xdotool mousemove --window "$win" "$1" "$2" sleep 0.2 click 1
}
# Gives the page a moment to draw what it was told. The steps then check
# their outcome on the box server or on the display (and retry where that
# is safe), so a slow machine makes a step wait longer rather than go wrong.
settle() { sleep "${1:-1}"; }

# The page is driven from fixed anchors rather than from pixel positions of
# its content, which moves with notices and progress: a click on the empty
# header left of the logo puts the keyboard's starting point before the
# menu, so Tab then reaches "Mijn pakketten" (1) and "Wachtrij" (2, while
# the queue has jobs; otherwise "Instellingen", which is harmless). Every
# screen puts the focus on its heading when it opens, and the next Tabs are
# the screen's first buttons. Never more Tabs in the menu: the third or
# fourth is "Uitloggen".
HEADER_X=60 HEADER_Y=30
menu_item() {  # menu_item N: the Nth item of the page's menu
  focus_window
  # Twice: a click right after a popup closed may go to that popup's grab.
  click_at $HEADER_X $HEADER_Y
  click_at $HEADER_X $HEADER_Y
  local k=()
  for ((i = 0; i < $1; i++)); do k+=(Tab); done
  keys "${k[@]}" Return
}

box=""
more() { [ "$("$1")" -gt "$2" ]; }  # more FUNCTION N: what FUNCTION prints is above N
not() { ! "$@"; }
box_requests() { server_count "method=GET path=/api/v1/boxes/$box status=200"; }
list_requests() { server_count 'method=GET path=/api/v1/boxes status=200'; }

# open_box: the overview, then its first (only) box, by keyboard from the
# overview's heading: Tab "Nieuw pakket", Tab the box's name.
open_box() {
  local lists boxes dialog
  # A file chooser left open by a step that went wrong would take the keys.
  dialog=$(chooser)
  if [ -n "$dialog" ]; then
    xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
    keys Escape
    wait_for 20 not chooser_open || true
  fi
  lists=$(list_requests)
  menu_item 1
  wait_for 60 more list_requests "$lists" || return 1
  settle
  boxes=$(box_requests)
  keys Tab Tab Return
  wait_for 60 more box_requests "$boxes" || return 1
  settle 1.5
}

open_queue() {
  menu_item 2
  settle 2
}

chooser() { xdotool search --onlyvisible --name '^Bestanden kiezen$' 2>/dev/null | head -n 1; }
chooser_open() { [ -n "$(chooser)" ]; }
registered() { server_count "method=POST path=/api/v1/boxes/$box/files status=200"; }

# choose_files PATH COUNT: "Bestanden kiezen" on the box screen (Tab past
# "Omschrijving wijzigen"), then in the file chooser Ctrl+L and the path. A
# folder is opened and all its files chosen (Ctrl+A in the list). Done when
# the box server saw COUNT more files registered.
choose_files() {
  local path=$1 count=$2 before attempt dialog=""
  before=$(registered)
  for attempt in 1 2 3; do
    open_box || { say "the box did not open (attempt $attempt)"; continue; }
    keys Tab Tab Return
    if wait_for 30 chooser_open; then dialog=$(chooser); break; fi
    shot "no-chooser-$attempt"
    say "no file chooser after \"Bestanden kiezen\" (attempt $attempt)"
  done
  [ -n "$dialog" ] || fail "the file chooser did not open"
  xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
  keys ctrl+l
  settle 0.5
  type_text "$path"
  settle 0.7
  keys Return
  # Return may land while the entry still completes the typed path, and a
  # folder opens with its first file selected only after it has been read;
  # until then Ctrl+A selects the typed text and Return opens it again. So:
  # look, and press again, until the chooser has closed.
  for attempt in $(seq 20); do
    settle 1.5
    chooser_open || break
    [ $attempt = 3 ] && shot chooser-still-open
    if [ -d "$path" ]; then keys ctrl+a Return; else keys Return; fi
  done
  wait_for 60 not chooser_open || fail "the file chooser stayed open"
  wait_for 120 more registered $((before + count - 1)) ||
    fail "the box server did not see $count new files after the file chooser"
}

# The offer dialog of a second start: its focus starts on "Annuleren"; Tab
# "Doorgaan". The next step lists the boxes with the open box chosen; from
# the dialog's heading Tab reaches that choice, then "Annuleren" and the
# button that adds the files.
second_start() {  # second_start COUNT FILE...: hands the files to the running program
  local count=$1 before lists
  shift
  before=$(registered)
  open_box || fail "the box did not open before the second start"
  lists=$(list_requests)
  timeout 60 "$APP" "$@" >>"$tmp/second.log" 2>&1 || fail "the second start failed"
  alive || died
  settle 2
  focus_window
  keys Tab Return
  wait_for 60 more list_requests "$lists" || fail "the offer dialog did not list the boxes"
  settle 1.5
  [ $batch -le 3 ] && shot "offer-$batch"
  keys Tab space Tab Tab Return
  wait_for 120 more registered $((before + count - 1)) ||
    fail "the box server did not see $count new files after the offer dialog"
}

# ---- the tray: its menu pops up below the icon, at the right of the screen ----
# Items from the top: Openen, Alles pauzeren, Alles hervatten, Afsluiten.
# They are clicked, not chosen with arrow keys: an item that cannot be used
# ignores a click, where the arrow keys would skip to the next one.
tray_item() {  # tray_item INDEX [SHOTNAME]
  local icon geometry x y
  icon=$(tray_icon)
  [ -n "$icon" ] || fail "no tray icon"
  xdotool mousemove --window "$icon" 10 10 sleep 0.2 click 3
  settle 1
  [ -n "${2:-}" ] && shot "$2"
  geometry=$(xdotool getwindowgeometry "$icon")
  y=$(sed -n 's/.*Position: [0-9]*,\([0-9]*\).*/\1/p' <<<"$geometry")
  y=$((y + 26 + 20 + 26 * $1))
  x=$(($(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x.*/\1/p') - 80))
  xdotool mousemove "$x" "$y" sleep 0.2 click 1
  settle 0.5
  # Should the menu still be up, it would take the next click for itself;
  # Escape closes it, and otherwise reaches a screen that has no dialog open.
  keys Escape
}
pause_all() { tray_item 1 "${1:-}"; }
resume_all() { tray_item 2 "${1:-}"; }

# ---- the uploads on the box server ----
# box_state: "COMPLETE FILES BYTES" of the box as its owner sees it.
box_state() {
  api "/api/v1/boxes/$box" | node -e '
    let s = ""; process.stdin.on("data", (d) => { s += d; }).on("end", () => {
      const b = JSON.parse(s);
      const done = b.files.filter((f) => f.status === "complete").length;
      console.log(`${done} ${b.fileCount} ${b.totalBytes}`);
    });'
}
completed() {
  local s
  s=$(box_state 2>/dev/null) || s=0
  echo "${s%% *}"
}
sent_files=0 sent_bytes=0

# wait_uploads: until every file handed over so far is complete; the program
# must stay up all the while.
wait_uploads() {
  local deadline=$((SECONDS + 900)) done
  while :; do
    check_up
    done=$(completed)
    [ "$done" -ge "$sent_files" ] && break
    [ $SECONDS -lt $deadline ] || fail "uploads not complete after 900 s ($done of $sent_files)"
    sleep 1
  done
  last_done_at=$SECONDS
}
# idle SECONDS: nothing to do; the program must stay up with its window.
idle() {
  local until=$((SECONDS + $1))
  while [ $SECONDS -lt $until ]; do
    check_up
    sleep 1
  done
}

# make_file PATH BYTES: random content, so nothing compresses away.
make_file() {
  head -c "$2" /dev/urandom >"$1"
  sent_files=$((sent_files + 1))
  sent_bytes=$((sent_bytes + $2))
}

# ================= the run =================
# The portal's file chooser: xdg-desktop-portal picks its GTK backend for a
# GNOME desktop; both get this display. Started here so that they are ours
# to end, before the program would start them on the bus.
XDG_CURRENT_DESKTOP=GNOME /usr/libexec/xdg-desktop-portal-gtk >"$tmp/portal-gtk.log" 2>&1 &
pids+=($!)
# has_owner NAME: someone owns the bus name (asking does not start anyone).
has_owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
wait_for 30 has_owner org.freedesktop.impl.portal.desktop.gtk || fail "the GTK portal did not start"
XDG_CURRENT_DESKTOP=GNOME /usr/libexec/xdg-desktop-portal -r >"$tmp/portal.log" 2>&1 &
pids+=($!)
wait_for 30 has_owner org.freedesktop.portal.Desktop || fail "the desktop portal did not start"

start_app app
say "the program runs (pid $app): $APP"
shown() {
  local n
  n=$(grep -c '"het venster is getoond"' "$log" 2>/dev/null) || true
  echo "${n:-0}"
}
wait_for 90 more shown 0 || { alive || died; fail "no window"; }
wait_for 90 grep -q '"de pagina is verbonden met de host"' "$log" || fail "the page did not call the host"
wait_for 60 grep -q 'path=/api/v1/config status=200' "$tmp/devserver.log" || fail "the engine did not ask the box server"
wait_for 30 window_there || fail "no main window on the display"
focus_window
# A known size and place, so that the few positions clicked stay where the
# screenshots showed them.
xdotool windowsize "$win" 1240 800 windowmove "$win" 10 40
settle 1
shot start

# ---- sign in: the heading's text, Tab to the e-mail field, type, Enter ----
for attempt in 1 2 3; do
  focus_window
  click_at 260 99
  keys Tab
  type_text "$USER_EMAIL"
  keys Return
  wait_for 60 grep -q 'method=GET path=/api/v1/me status=200' "$tmp/devserver.log" && break
  shot "no-sign-in-$attempt"
  [ $attempt = 3 ] && fail "signing in did not reach the box server"
done
wait_for 30 more list_requests 0 || fail "no overview after signing in"
settle 1.5
say "signed in as $USER_EMAIL"

# ---- a box: "Nieuw pakket" from the overview's heading, the recipient, Enter ----
keys Tab Return
settle 1.5
keys Tab
type_text "$RECIPIENT"
keys Return
wait_for 60 grep -q 'method=POST path=/api/v1/boxes status=201' "$tmp/devserver.log" || fail "no box was made"
box=$(api /api/v1/boxes | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).boxes[0].id))')
[ -n "$box" ] || fail "the box server lists no box"
wait_for 60 more box_requests 0 || fail "the box screen did not open"
settle 1.5
shot box
say "box $box for $RECIPIENT"

# ---- batches until the time is up ----
# Sizes from a few KB to ~100 MB; the big ones take tens of seconds with the
# server holding requests back. Each batch: hand the files over, pause and
# resume from the tray while they upload (with the queue screen open in
# between), wait for every upload to finish, then wait idle.
KB=1024 MB=$((1024 * 1024))
end_at=$((SECONDS + $(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')))
idle_waits=(15 20 30)
batch=0 pauses=0 queue_views=0
files_dir=$tmp/files
while [ $SECONDS -lt $end_at ] || [ $batch -eq 0 ]; do
  batch=$((batch + 1))
  dir=$files_dir/batch-$batch
  mkdir -p "$dir"
  case $((batch % 3)) in
    1)  # one file through the file chooser, its path typed
      sizes=(100 6 20)
      size=$((${sizes[$(((batch / 3) % 3))]} * MB + 12345))
      make_file "$dir/rapport-$batch.bin" $size
      how="file chooser, 1 file of $((size / MB)) MB"
      choose_files "$dir/rapport-$batch.bin" 1 ;;
    2)  # a folder in the file chooser, all of its files
      make_file "$dir/notitie-$batch.txt" $((3 * KB + batch))
      make_file "$dir/scan-$batch.pdf" $((1536 * KB))
      make_file "$dir/video-$batch.mp4" $(((40 + 20 * (batch % 3)) * MB))
      how="file chooser, a folder of 3 files"
      choose_files "$dir/" 3 ;;
    0)  # a second start of the program with the files as arguments
      make_file "$dir/brief-$batch.txt" $((8 * KB))
      make_file "$dir/archief-$batch.zip" $((60 * MB + batch))
      how="second start with 2 files"
      second_start 2 "$dir/brief-$batch.txt" "$dir/archief-$batch.zip" ;;
  esac
  say "batch $batch: $how handed over ($sent_files files in all)"
  # While the files upload: pause from the tray, look at the queue, resume.
  if [ "$(completed)" -lt "$sent_files" ]; then
    pause_all "$([ $batch -le 2 ] && echo "tray-$batch")"
    pauses=$((pauses + 1))
    open_queue
    queue_views=$((queue_views + 1))
    [ $batch -le 2 ] && shot "queue-$batch"
    idle 3
    resume_all
    # The screen on show when the queue runs empty differs per batch: the
    # box, the queue itself, or the overview; shifted every three batches,
    # so that each way of handing files over meets each screen.
    case $(((batch + batch / 3) % 3)) in
      1) open_box || say "batch $batch: the box screen did not open again"; screen=box ;;
      2) screen=queue ;;
      0) menu_item 1; screen=overview ;;
    esac
    say "batch $batch: paused, queue screen, resumed; the $screen screen on show"
  fi
  wait_uploads
  say "batch $batch: all $sent_files uploads complete"
  rm -rf "$dir"
  wait_s=${idle_waits[$(((batch - 1) % 3))]}
  idle "$wait_s"
  say "batch $batch: idle ${wait_s} s after the last upload, the program still runs"
done
shot end

# ---- what arrived ----
read -r done count bytes <<<"$(box_state)"
[ "$done" = "$sent_files" ] && [ "$count" = "$sent_files" ] ||
  fail "the box holds $count files, $done complete; $sent_files were sent"
[ "$bytes" = "$sent_bytes" ] || fail "the box holds $bytes bytes; $sent_bytes were sent"
say "the box server holds all $sent_files files, $sent_bytes bytes, complete"

# ---- quit from the tray ----
check_up
tray_item 3
ended() { ! alive; }
if ! wait_for 60 ended; then
  xdotool search --onlyvisible --name '^Kavelo afsluiten\?$' >/dev/null 2>&1 &&
    fail "quitting asked to confirm although no upload runs"
  fail "the program did not end after \"Afsluiten\" in the tray"
fi
status=0
wait "$app" || status=$?
app=""
[ "$status" = 0 ] || fail "after \"Afsluiten\" the program ended with exit code $status"
sanitizer_report "$tmp/app.log" "$tmp/second.log" 2>/dev/null && fail "sanitizer report"
say "\"Afsluiten\" in the tray ended the program with exit code 0"

# ---- once more, ended by SIGTERM ----
windows_before=$(shown)
start_app again
wait_for 90 more shown "$windows_before" || { alive || died; fail "no window at the second run"; }
wait_for 30 window_there || fail "no main window at the second run"
kill -TERM "$app"
wait_for 60 ended || fail "the program did not end after SIGTERM"
status=0
wait "$app" || status=$?
app=""
[ "$status" = 0 ] || fail "after SIGTERM the program ended with exit code $status"
sanitizer_report "$tmp/again.log" && fail "sanitizer report (second run)"
say "SIGTERM ended the program with exit code 0"

say "GESLAAGD: $batch batches, $sent_files files ($((sent_bytes / MB)) MB), $pauses pauses, $queue_views queue views, in $(((SECONDS - t0) / 60)) min $(((SECONDS - t0) % 60)) s"
