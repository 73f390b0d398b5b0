# Where saves and the persistent data go.
location = None
