// zephnet: the component library and a server's requests from a shell.

#include "cli/commands.h"

#include <iostream>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return oxel::cli::RunZephnet(oxel::cli::Arguments(argv + 1, argv + argc), std::cin, std::cout,
                                 std::cerr);
}
