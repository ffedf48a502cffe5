// SQL text from a client, cut into statements as the server does before PostgreSQL sees it.
// Every cut must take at least one byte and stay inside the text, the translated statement must
// name only the parameters it lists, and a refusal must be an EDatabaseError.

#include "platform/exceptions.h"
#include "server/postgres_sql_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    try {
        while (!rest.empty()) {
            const oxel::server::PostgresStatementText cut =
                oxel::server::CutPostgresStatement(rest);
            if (cut.consumed == 0 || cut.consumed > rest.size() ||
                cut.parameterUsed.size() != cut.parameterNames.size()) {
                std::abort();
            }
            if (!cut.empty) {
                oxel::server::IsCursorQuery(cut);
                oxel::server::HasReturning(cut);
            }
            rest.remove_prefix(cut.consumed);
        }
    } catch (const oxel::EDatabaseError&) {
        // A zero byte or a parameter number past the limit: refused with a message.
    }
    return 0;
}
