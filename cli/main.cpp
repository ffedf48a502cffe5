// zephnet: the component library from a shell.

#include "cli/commands.h"
#include "cli/server_commands.h"

#include <iostream>

namespace {

constexpr const char* usage = R"(Usage: zephnet COMMAND [OPTIONS]

The OXEL Zephnet components from the command line. Input is read from standard input,
output written to standard output; errors go to standard error with exit status 1.

Commands:
  params decode [--format N]   read a serialised param list (form N, 0 to 6, default 0) and
                               print one JSON object per item: name, dataType, paramType,
                               isNull, text, hex
  params encode                read a JSON array of items (name, dataType, optional paramType
                               and isNull, and text or hex) and write the standard form
  codec NAME encode|decode [--key TEXT]
                               compress, expand, encrypt or decrypt standard input: NAME is
                               lzrw1 or lzh (the compressed stream format, fast or good
                               method), zlib, des (--key: the key text; the output carries
                               the length first) or shift (--key: the shift, default 91)
  dataset dump [FILE]          read a dataset stream (the file, or standard input) and print
                               its fields, records (values as stored, null where a field
                               has no value, the blob id for blobs) and blobs as JSON
  dataset eval FILE EXPRESSION [--case-insensitive] [--no-partial]
                               print the expression's value for each record of a dataset
                               file, one line per record in natural order (NULL for null)
  dataset make [FILE]          read JSON ({"fields": [{"name", "type", "size"}...],
                               "records": [[value...]...]}) and write a dataset stream
  dataset view FILE [--order FIELDS] [--descending] [--case-insensitive] [--unique]
                               print the records as CSV in the order of an index on FIELDS;
                               --filter EXPRESSION [--no-partial]: only the records it accepts
  dataset locate FILE --fields "A;B" --values "x;y" [--partial] [--case-insensitive]
                               print the first record with those values (exit 1: none)
  dataset detail MASTER DETAIL --master-fields F --detail-fields G
                               print each master record's key and its detail records
  dataset aggregate FILE --kind sum|avg|count|min|max [--field F] [--group FIELDS
                    [--level N]] [--filter EXPRESSION]
                               print the aggregate as CSV: one value, or a line per group
  update-sign --key PRIVATE_KEY_FILE IN OUT
                               append the signature trailer that clients check before they
                               install an update (an Ed25519 key in PEM form)
  datalist decode              read a compact row image and print the field names, then one
                               JSON array per row (null for NULL cells)

Options:
  --version                    print the program name and version
  --help                       print this text
)";

} // namespace

int main(int argc, char** argv) {
    const oxel::cli::Arguments arguments(argv + 1, argv + argc);
    std::ios::sync_with_stdio(false);
    if (arguments.size() == 1 && arguments[0] == "--version") {
        std::cout << "zephnet " OXEL_VERSION "\n";
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--help") {
        std::cout << usage << '\n' << oxel::cli::serverCommandsUsage;
        return 0;
    }
    if (!arguments.empty() && arguments[0] == "params") {
        return oxel::cli::RunParams(arguments, std::cin, std::cout, std::cerr);
    }
    if (!arguments.empty() && arguments[0] == "codec") {
        return oxel::cli::RunCodec(arguments, std::cin, std::cout, std::cerr);
    }
    if (!arguments.empty() && arguments[0] == "dataset") {
        return oxel::cli::RunDataSet(arguments, std::cin, std::cout, std::cerr);
    }
    if (!arguments.empty() && arguments[0] == "update-sign") {
        return oxel::cli::RunUpdateSign(arguments, std::cerr);
    }
    if (const auto status = oxel::cli::RunServerCommand(arguments, std::cout, std::cerr)) {
        return *status;
    }
    if (!arguments.empty() && arguments[0] == "datalist") {
        return oxel::cli::RunDataList(arguments, std::cin, std::cout, std::cerr);
    }
    std::cerr << usage << '\n' << oxel::cli::serverCommandsUsage;
    return 2;
}
