#pragma once
// toml++ as the program uses it. Its internal assertions are off, as in the
// library Debian packages (built with NDEBUG), in every build: a control
// character in a table header is then the parse error users get, not an abort.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_cast<void>(0)
#endif
#include <toml++/toml.h>
