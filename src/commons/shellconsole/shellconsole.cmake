# Standard-input shell console (declared by its subsystem).
