// zephnet-client: the desktop client "OXEL Zephnet Client".

#include <cstring>
#include <iostream>

namespace {

constexpr const char* usage = R"(Usage: zephnet-client [SWITCHES]

The desktop client "OXEL Zephnet Client".

Switches:
  IPAddress=ADDRESS   the server to connect to
  Port=N              the server's port
  Login               ask for a user name and password after connecting
  --version           print the program name and version
  --help              print this text

The window itself is not built yet; this program only prints its usage.
)";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "zephnet-client " OXEL_VERSION "\n";
        return 0;
    }
    const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
    (help ? std::cout : std::cerr) << usage;
    return help ? 0 : 2;
}
