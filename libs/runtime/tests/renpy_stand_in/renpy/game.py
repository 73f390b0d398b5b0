persistent = None
preferences = None
