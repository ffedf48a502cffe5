#pragma once

// The command-line client's commands. Each reads standard input, writes standard output and
// reports errors on the error stream; it returns the process exit status: 0 done, 1 bad input,
// 2 wrong usage.

#include <iosfwd>
#include <string>
#include <vector>

namespace oxel::cli {

using Arguments = std::vector<std::string>;

/// params decode [--format N] | params encode
int RunParams(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err);
/// codec NAME encode|decode [--key TEXT]
int RunCodec(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err);
/// dataset dump [FILE]
int RunDataSet(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err);
/// dataset eval FILE EXPRESSION [--case-insensitive] [--no-partial]
int RunDataSetEval(const Arguments& arguments, std::istream& in, std::ostream& out,
                   std::ostream& err);
/// dataset make [FILE]: JSON on standard input to a dataset stream.
int RunDataSetMake(const Arguments& arguments, std::istream& in, std::ostream& out,
                   std::ostream& err);
/// dataset view FILE [--order FIELDS] [--descending] [--case-insensitive] [--unique]: CSV.
int RunDataSetView(const Arguments& arguments, std::istream& in, std::ostream& out,
                   std::ostream& err);
/// dataset locate FILE --fields "A;B" --values "x;y" [--partial] [--case-insensitive]
int RunDataSetLocate(const Arguments& arguments, std::istream& in, std::ostream& out,
                     std::ostream& err);
/// dataset detail MASTER DETAIL --master-fields F --detail-fields G
int RunDataSetDetail(const Arguments& arguments, std::istream& in, std::ostream& out,
                     std::ostream& err);
/// dataset aggregate FILE --kind K [--field F] [--group FIELDS [--level N]] [--filter E]: CSV.
int RunDataSetAggregate(const Arguments& arguments, std::istream& in, std::ostream& out,
                        std::ostream& err);
/// datalist decode
int RunDataList(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err);

/// update-sign --key PRIVATE_KEY_FILE IN OUT
int RunUpdateSign(const Arguments& arguments, std::ostream& err);

/// Everything left on the stream, bytes unchanged.
std::string ReadAll(std::istream& in);

} // namespace oxel::cli
