#!/usr/bin/env bash
# Tries "Veilig delen met Kavelo" in the real file managers: Kavelo runs (and
# registers its entries at start, as it does for a user), then each file
# manager is opened on a folder with a PDF and a text file, both are selected,
# the context menu is opened with the keyboard, a screenshot is taken, and
# the entry is chosen through the accessibility bus. The running Kavelo must
# then receive both paths from the second start (its D-Bus CommandLine
# call, read with dbus-monitor), and a second screenshot shows its offer.
# Outside ./dev test: the file managers are large and slow to start; ./dev
# test checks the same files with each file manager's reader
# (scripts/file-manager-entries.sh).
#   scripts/file-managers.sh [OUT_DIR] [nemo thunar caja nautilus]
# Needs: nemo thunar caja caja-actions nautilus python3-nautilus openbox xdotool; runs
# itself inside scripts/with-desktop.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${KAVELO_DESKTOP_SESSION:-}" ]; then exec scripts/with-desktop.sh "$0" "$@"; fi
out=$(realpath -m "${1:-/tmp/shots-pkg}")
shift || true
managers=("$@")
((${#managers[@]})) || managers=(nemo thunar caja nautilus)
mkdir -p "$out"
program=${KAVELO_BIN:-build/app/kavelo-desktop}
log() { printf '== %s\n' "$*" >&2; }
pids=()
stop_all() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap stop_all EXIT

# The accessibility bus lets the script find the menu item by its label.
unset NO_AT_BRIDGE
export GTK_A11Y=atspi GSK_RENDERER=cairo
/usr/libexec/at-spi-bus-launcher --launch-immediately & pids+=($!)
openbox & pids+=($!)
# GNOME Files finds the extension in the user's folder too; the package puts
# it in the system's.
mkdir -p "$XDG_DATA_HOME/nautilus-python/extensions"
cp packaging/file-manager/kavelo-share.py "$XDG_DATA_HOME/nautilus-python/extensions/"

export ASAN_OPTIONS=detect_leaks=0 LSAN_OPTIONS=suppressions=$PWD/app/host/toolkit_leaks.supp
"$program" >"$out/kavelo.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do xdotool search --name '^Kavelo$' >/dev/null 2>&1 && break; sleep 0.3; done

dir=$HOME/Documenten
mkdir -p "$dir"
printf '%%PDF-1.4\n%%%%EOF\n' >"$dir/brief.pdf"
echo "Een notitie." >"$dir/notitie.txt"

status=0
for fm in "${managers[@]}"; do
  log "$fm"
  monitor=$out/$fm-dbus.log
  dbus-monitor --session "type='method_call',interface='org.gtk.Application',member='CommandLine'" >"$monitor" 2>&1 &
  mon=$!
  case "$fm" in
    nemo) nemo --no-desktop "$dir" ;;
    thunar) thunar "$dir" ;;
    caja) caja --no-desktop --browser "$dir" ;;
    nautilus) nautilus --new-window "$dir" ;;
  esac >"$out/$fm.log" 2>&1 &
  fmpid=$!
  win=
  for _ in $(seq 100); do
    win=$(xdotool search --onlyvisible --name 'Documenten' 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.3
  done
  sleep 3  # the folder's contents are listed after the window shows
  # Kavelo's window (raised by an earlier offer) goes out of the way.
  for k in $(xdotool search --name '^Kavelo$' 2>/dev/null); do xdotool windowminimize "$k" 2>/dev/null || true; done
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  sleep 0.5
  # A click on the PDF, Ctrl+A, and a right click on the selection.
  if at=$(/usr/bin/python3 scripts/fm-menu.py "$fm" point brief.pdf 2>>"$out/$fm.log"); then
    if [[ $at == window* || $fm == nautilus ]]; then
      # GTK 4 gives no screen positions: the first icon lies at a known
      # place of the window's grid.
      top=$(xdotool search --onlyvisible --class 'org.gnome.Nautilus' 2>/dev/null | tail -1)
      eval "$(xdotool getwindowgeometry --shell "${top:-$win}")"
      echo "$fm: window ${top:-$win} at $X,$Y" >>"$out/$fm.log"
      x=$((X + 336)) y=$((Y + 125))
    else
      read -r x y <<<"$at"
    fi
    xdotool mousemove "$x" "$y" click 1
    sleep 0.5
    xdotool key ctrl+a
    sleep 0.5
    xdotool mousemove "$x" "$y" click 3
  else
    xdotool key ctrl+a
    sleep 0.5
    xdotool key shift+F10
  fi
  sleep 1.5
  import -window root "$out/$fm-menu.png"
  if /usr/bin/python3 scripts/fm-menu.py "$fm" choose 2>>"$out/$fm.log"; then
    sleep 3
    import -window root "$out/$fm-offer.png"
    if grep -aq "\"$dir/brief.pdf\"" "$monitor" && grep -aq "\"$dir/notitie.txt\"" "$monitor"; then
      log "$fm: Kavelo received both paths"
    else
      log "$fm: Kavelo did not receive both paths"; status=1
    fi
  else
    log "$fm: no entry in the menu (see $out/$fm-menu.png)"; status=1
  fi
  xdotool key Escape
  kill "$fmpid" "$mon" 2>/dev/null || true
  wait "$fmpid" 2>/dev/null || true
  # A file manager may stay on the private bus as a service; asked to quit
  # there, it ends, and the next one starts anew.
  "$fm" --quit >/dev/null 2>&1 || true
  sleep 1
done
exit $status
