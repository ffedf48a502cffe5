// One client of the concurrent-select benchmark, run as a process of its own so that the clients
// really overlap:
//   bench_select_client PORT SELECTS ROWS SEED
// connects to zephnet-server on 127.0.0.1:PORT, prints "ready", waits for a line on standard
// input, then opens SELECTS client datasets, each on "select * from big where id = K" for a
// pseudo-random K in 1..ROWS, checks that each holds one row, and prints "done". Exit 1 on any
// failure, with the reason on standard error.

#include "clientdata/client_data_set.h"
#include "messaging/client_socket.h"
#include "platform/application_errors.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <random>
#include <string>

namespace {

int SelectAll(oxel::TOxelClientSocket& socket, int selects, int rows, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> id(1, rows);
    for (int i = 0; i < selects; ++i) {
        oxel::TOxelClientDataSet data;
        data.SetOxelClientSocket(&socket);
        data.SetSQL("select * from big where id = " + std::to_string(id(random)));
        data.Open();
        if (data.RecordCount() != 1) {
            std::fprintf(stderr, "bench_select_client: select %d gave %d rows, not 1\n", i + 1,
                         data.RecordCount());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_select_client PORT SELECTS ROWS SEED\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    bool failed = false;
    oxel::InstallApplicationErrorHandler([&failed](const std::string& message) {
        std::fprintf(stderr, "bench_select_client: %s\n", message.c_str());
        failed = true;
    });
    try {
        oxel::TOxelClientSocket socket;
        socket.Arguments = oxel::CommandLine();
        socket.Port = std::stoi(argv[1]);
        socket.Wait().TimeLimit = 60000;
        socket.OnDisconnect = [] {
        };
        socket.ConnectAndWait();
        if (!socket.Active() || failed) {
            std::fprintf(stderr, "bench_select_client: cannot connect to port %s\n", argv[1]);
            return 1;
        }
        std::puts("ready");
        std::fflush(stdout);
        char go[8];
        if (std::fgets(go, sizeof go, stdin) == nullptr) {
            return 1;
        }
        const int status = SelectAll(socket, std::stoi(argv[2]), std::stoi(argv[3]),
                                     static_cast<unsigned>(std::stoul(argv[4])));
        if (status != 0 || failed) {
            return 1;
        }
        std::puts("done");
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_select_client: %s\n", error.what());
        return 1;
    }
}
