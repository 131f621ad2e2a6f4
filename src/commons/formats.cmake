# (declared by its subsystem; nothing here yet)
