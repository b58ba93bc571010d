/* The shared library is the static one, linked whole; see exports.map. */
typedef int hxpwatch_so_unit;
