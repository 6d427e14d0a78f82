#!/usr/bin/env bash
# Tries the share entries as the program writes them, with each file
# manager's own reader: desktop-file-validate for the desktop entries, GLib's
# key-file parser for the Nemo, Caja and Dolphin files, an XML parser for
# Thunar's custom actions, and the GNOME Files extension itself, run with
# GNOME's Python bindings against the entries: the item is offered only while
# the setting is on, and choosing it starts the program with the selected
# paths, at most 1,000 per start.
#   scripts/file-manager-entries.sh OSINT_APPLY EXTENSION.py
# (The real file managers are driven by scripts/file-managers.sh, outside
# ./dev test: they are large and slow to start.)
set -euo pipefail
apply=$1
extension=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-fm.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "file-manager-entries: $*" >&2; exit 1; }

# The program is a stand-in that notes each start: how many paths, and them.
mkdir -p "$tmp/bin" "$tmp/data" "$tmp/config"
cat >"$tmp/bin/kavelo desktop" <<STUB
#!/bin/sh
{ echo "start \$#"; printf '%s\n' "\$@"; } >>"$tmp/starts"
STUB
chmod +x "$tmp/bin/kavelo desktop"
exe="$tmp/bin/kavelo desktop"

"$apply" "$exe" on "$tmp/data" "$tmp/config"
desktop-file-validate "$tmp/data/applications/cloud.morvani.kavelo.desktop"
desktop-file-validate "$tmp/data/applications/cloud.morvani.kavelo.share.desktop"

PY=/usr/bin/python3  # Debian's, with its GObject bindings
"$PY" - "$tmp" "$exe" <<'PYEOF'
import sys
import xml.etree.ElementTree as ET
from gi.repository import GLib

tmp, exe = sys.argv[1], sys.argv[2]
label = "Veilig delen met Kavelo"

def keyfile(path, group, want):
    kf = GLib.KeyFile()
    kf.load_from_file(path, GLib.KeyFileFlags.NONE)
    for key, value in want.items():
        got = kf.get_string(group, key)
        assert got == value, f"{path}: {key}={got!r}, want {value!r}"

command = f'"{exe}" %F'
keyfile(f"{tmp}/data/nemo/actions/cloud.morvani.kavelo.share.nemo_action", "Nemo Action",
        {"Name": label, "Exec": command, "Selection": "notnone", "Extensions": "nodirs;"})
keyfile(f"{tmp}/data/file-manager/actions/cloud.morvani.kavelo.share.desktop", "Desktop Entry",
        {"Type": "Action", "Name": label, "Profiles": "files;"})
keyfile(f"{tmp}/data/file-manager/actions/cloud.morvani.kavelo.share.desktop", "X-Action-Profile files",
        {"MimeTypes": "all/allfiles;", "SelectionCount": ">0", "Exec": command})
keyfile(f"{tmp}/data/kio/servicemenus/cloud.morvani.kavelo.share.desktop", "Desktop Action share",
        {"Name": label, "Exec": command})

actions = ET.parse(f"{tmp}/config/Thunar/uca.xml").getroot()
assert actions.tag == "actions"
ours = [a for a in actions.findall("action") if a.findtext("unique-id") == "cloud.morvani.kavelo.share"]
assert len(ours) == 1, "one Thunar action"
assert ours[0].findtext("name") == label and ours[0].findtext("command") == command, ET.tostring(ours[0])
for kind in ("audio-files", "image-files", "other-files", "text-files", "video-files"):
    assert ours[0].find(kind) is not None, f"Thunar action misses {kind}"
PYEOF

# GNOME Files' extension, as GNOME Files loads it, on a selection.
extension_says() {  # extension_says COUNT: the labels offered, then the starts made
  XDG_DATA_HOME="$tmp/data" XDG_DATA_DIRS=/usr/share "$PY" - "$extension" "$tmp" "$1" <<'PYEOF'
import os, sys, time, types
from gi.repository import Gio

path, tmp, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
# The extension's own file, run as a module of its own, as the file manager loads it.
ext = types.ModuleType("kavelo_share")
ext.__file__ = path
with open(path) as source:
    exec(compile(source.read(), path, "exec"), ext.__dict__)

class File:  # what the extension asks of a Nautilus.FileInfo
    def __init__(self, p, folder=False): self.p, self.folder = p, folder
    def is_directory(self): return self.folder
    def get_location(self): return Gio.File.new_for_path(self.p)

files = [File(f"{tmp}/brief {i}.pdf") for i in range(count)]
items = ext.KaveloShareProvider().get_file_items(files)
print("items", [i.get_property("label") for i in items])
print("folder", ext.KaveloShareProvider().get_file_items([File(tmp, True), *files]) == [] or "offered")
for item in items:
    item.activate()
PYEOF
}
wait_starts() {  # wait_starts N: until N starts are noted (each start is a process)
  for _ in $(seq 100); do
    [ "$(grep -c '^start ' "$tmp/starts" 2>/dev/null || true)" -ge "$1" ] && return 0
    sleep 0.1
  done
  fail "expected $1 starts, got: $(cat "$tmp/starts" 2>/dev/null)"
}

out=$(extension_says 2)
[ "$out" = "items ['Veilig delen met Kavelo']
folder True" ] || fail "GNOME Files extension offered: $out"
wait_starts 1
[ "$(cat "$tmp/starts")" = "start 2
$tmp/brief 0.pdf
$tmp/brief 1.pdf" ] || fail "the program got: $(cat "$tmp/starts")"

rm "$tmp/starts"
extension_says 2500 >/dev/null
wait_starts 3
[ "$(grep '^start ' "$tmp/starts" | sort | tr '\n' ' ')" = "start 1000 start 1000 start 500 " ] ||
  fail "2,500 files went as: $(grep '^start ' "$tmp/starts" | tr '\n' ' ')"

# The setting off: every entry gone, Thunar's list without ours, and the
# extension offers nothing.
"$apply" "$exe" off "$tmp/data" "$tmp/config"
for f in applications/cloud.morvani.kavelo.share.desktop kio/servicemenus/cloud.morvani.kavelo.share.desktop \
  nemo/actions/cloud.morvani.kavelo.share.nemo_action file-manager/actions/cloud.morvani.kavelo.share.desktop; do
  [ ! -e "$tmp/data/$f" ] || fail "$f stays with the setting off"
done
! grep -q kavelo "$tmp/config/Thunar/uca.xml" || fail "Thunar's action stays with the setting off"
out=$(extension_says 2)
[ "$out" = "items []
folder True" ] || fail "GNOME Files extension offered with the setting off: $out"
echo "file-manager-entries: ok"
