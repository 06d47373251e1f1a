// The one translation unit that compiles toml++'s implementation, so that the
// program does not load the shared library at start-up.
#define TOML_IMPLEMENTATION
#include "third_party/toml.hpp"
