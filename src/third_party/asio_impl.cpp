// The one translation unit that compiles Asio's and Beast's implementations
// (the build uses their separate-compilation mode to keep other units light).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
