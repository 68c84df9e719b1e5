// The shared library's own translation unit: the packages it links whole provide every export.
