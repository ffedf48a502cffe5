// zephnet: the component library from a shell.

#include <cstring>
#include <iostream>

namespace {

constexpr const char* usage = R"(Usage: zephnet COMMAND [OPTIONS]

The OXEL Zephnet components from the command line.

Options:
  --version    print the program name and version
  --help       print this text

Commands are added as the components they drive are built.
)";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "zephnet " OXEL_VERSION "\n";
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << usage;
        return 0;
    }
    std::cerr << usage;
    return 2;
}
