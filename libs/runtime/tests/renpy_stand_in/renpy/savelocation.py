import os


class FileLocation(object):
    def __init__(self, directory):
        self.directory = directory
        self.persistent = os.path.join(directory, "persistent")

    def scan(self):
        pass

    def save_persistent(self, data):
        with open(self.persistent, "wb") as f:
            f.write(data)
