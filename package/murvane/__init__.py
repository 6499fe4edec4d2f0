"""murvane: the native core of a small wheeled robot on a table of lines and walls."""
