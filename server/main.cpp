// zephnet-server: the demo server over SQLite.

#include <cstring>
#include <iostream>

namespace {

constexpr const char* usage = R"(Usage: zephnet-server --db FILE [--port 9090] [--demo]

Serves Zephnet clients over TCP from a SQLite database.

Options:
  --db FILE     the SQLite database to serve
  --port N      the TCP port to listen on (default 9090)
  --demo        fill an empty database with a small company
  --version     print the program name and version
  --help        print this text

The server itself is not built yet; this program only prints its usage.
)";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "zephnet-server " OXEL_VERSION "\n";
        return 0;
    }
    const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
    (help ? std::cout : std::cerr) << usage;
    return help ? 0 : 2;
}
