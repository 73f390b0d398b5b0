import copy
import os
import pickle
import zlib

import renpy


class Preferences(object):
    def __init__(self):
        self.volume = 1.0


class Persistent(object):
    def __init__(self):
        self._update()

    def __getattr__(self, attr):
        if attr.startswith("__") and attr.endswith("__"):
            raise AttributeError(attr)
        return None

    def _update(self):
        if self._preferences is None:
            self._preferences = Preferences()
        if self._changed is None:
            self._changed = {}


# The fields as last loaded or saved: what the engine compares against to
# find the game's changes.
backup = {}
safe_deepcopy = copy.deepcopy


def load(filename):
    if not os.path.exists(filename):
        return None
    try:
        with open(filename, "rb") as f:
            data = pickle.loads(zlib.decompress(f.read()))
    except Exception:
        return None
    data._update()
    return data


def init():
    data = None
    for name in ("persistent.new", "persistent"):
        data = load(os.path.join(renpy.config.savedir, name))
        if data is not None:
            break
    if data is None:
        data = Persistent()
    for field, value in vars(data).items():
        backup[field] = safe_deepcopy(value)
    return data


def save():
    renpy.loadsave.location.save_persistent(zlib.compress(pickle.dumps(renpy.game.persistent)))
