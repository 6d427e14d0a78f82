# Finds things in a running file manager through the accessibility bus:
#   fm-menu.py APP-NAME choose        chooses "Veilig delen met Kavelo" in its open menu
#   fm-menu.py APP-NAME point NAME    prints the centre "X Y" of the item NAME, on
#                                     the screen, or in its window (then "window X Y")
#                                     where the toolkit has no screen positions (GTK 4)
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

LABEL = "Veilig delen met Kavelo"


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def find(app_name, label=LABEL):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app_name.lower() not in (app.get_name() or "").lower():
            continue
        for node in walk(app):
            try:
                if node.get_name() == label:
                    return node
            except gi.repository.GLib.Error:
                pass
    return None


app_name, what = sys.argv[1], sys.argv[2]
label = sys.argv[3] if what == "point" else LABEL
for _ in range(50):
    item = find(app_name, label)
    if item is not None:
        break
    time.sleep(0.2)
else:
    sys.exit(f"fm-menu: no '{label}' in {app_name}")
if what == "choose":
    item.get_action_iface().do_action(0)
    print("chose", item.get_role_name())
else:
    component = item.get_component_iface()
    box = component.get_extents(Atspi.CoordType.SCREEN)
    if box.x < 0 or box.y < 0 or (box.x == 0 and box.y == 0):
        box = component.get_extents(Atspi.CoordType.WINDOW)
        print("window", box.x + box.width // 2, box.y + box.height // 2)
    else:
        print(box.x + box.width // 2, box.y + box.height // 2)
