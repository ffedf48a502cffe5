#pragma once

// The figure several benchmarks share: a client dataset opened on a query over a socket, with
// every row loaded.

#include "bench/program_run.h"
#include "clientdata/client_data_set.h"
#include "messaging/client_socket.h"

#include <benchmark/benchmark.h>
#include <cstdint>

namespace oxel::bench {

/// Opens query per iteration (rowsToReturn rows a packet, -1 all at once) and loads every row;
/// the wall time of it all. Skips when not all rowCount rows arrive.
inline void TimeClientDataSetOpen(benchmark::State& state, TOxelClientSocket& socket,
                                  const char* query, std::int32_t rowsToReturn, int rowCount) {
    for (auto _ : state) {
        TOxelClientDataSet data;
        data.SetOxelClientSocket(&socket);
        data.SetSQL(query);
        data.SetRowsToReturn(rowsToReturn);
        const double start = WallSeconds();
        data.Open();
        data.FetchAllRecords(true);
        state.SetIterationTime(WallSeconds() - start);
        if (data.RecordCount() != rowCount) {
            state.SkipWithError("the rows did not arrive");
        }
    }
}

} // namespace oxel::bench
