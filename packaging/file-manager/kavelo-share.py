# "Veilig delen met Kavelo" in the context menu of GNOME Files, for any
# selection of one or more files.
#
# The entry follows the user's own setting: Kavelo writes the desktop entry
# cloud.morvani.kavelo.share.desktop into the user's applications folder when
# the setting is on and removes it when it is off. This extension offers the
# item only while that entry exists, and starts the program through it, so
# the program it runs is the one that registered itself (an installed one or
# a build-tree run) and nothing here needs a path of its own.
import gi

gi.require_version("Nautilus", "4.0")
from gi.repository import GObject, Gio, Nautilus  # noqa: E402

SHARE_ENTRY = "cloud.morvani.kavelo.share.desktop"
LABEL = "Veilig delen met Kavelo"
# The program takes at most this many paths per start; a larger selection
# goes in several starts, which the running program gathers again.
MAX_PATHS = 1000


def _share_app():
    # The bindings raise instead of returning None for a missing entry.
    try:
        return Gio.DesktopAppInfo.new(SHARE_ENTRY)
    except TypeError:
        return None


def _launch_context():
    # A launch context of the display gives the started program an
    # activation token, so that its window may come to the front.
    try:
        gi.require_version("Gdk", "4.0")
        from gi.repository import Gdk

        display = Gdk.Display.get_default()
        if display is not None:
            return display.get_app_launch_context()
    except (ImportError, ValueError):
        pass
    return None


class KaveloShareProvider(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, files):
        app = _share_app()
        if app is None or not files:
            return []
        locations = []
        for f in files:
            # Folders and places without a local path (network shares that
            # are not mounted, the trash) cannot be offered.
            if f.is_directory():
                return []
            location = f.get_location()
            if location is None or location.get_path() is None:
                return []
            locations.append(location)
        item = Nautilus.MenuItem(name="Kavelo::share", label=LABEL, icon="cloud.morvani.kavelo")
        item.connect("activate", self._share, locations)
        return [item]

    def _share(self, _item, locations):
        app = _share_app()
        if app is None:
            return
        for start in range(0, len(locations), MAX_PATHS):
            app.launch(locations[start:start + MAX_PATHS], _launch_context())
