#include "cli/commands.h"

#include <iostream>

namespace oxel::cli {

int RunDataSetEval(const Arguments&, std::istream&, std::ostream&, std::ostream& err) {
    err << "usage: zephnet dataset eval FILE EXPRESSION [--case-insensitive] [--no-partial]\n";
    return 2;
}

} // namespace oxel::cli
