// For tests that drive Qt sockets, processes and event loops: they want an application object.

#include <QCoreApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string_view>

namespace {

/// Tests asked to run against PostgreSQL skip when the environment names none.
class PostgresPresent : public testing::Environment {
public:
    void SetUp() override {
        const char* backend = std::getenv("OXEL_TEST_BACKEND");
        const char* target = std::getenv("OXEL_TEST_POSTGRES");
        if (backend && std::string_view(backend) == "postgresql" && (!target || !*target)) {
            GTEST_SKIP() << "no PostgreSQL: OXEL_TEST_POSTGRES is not set";
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new PostgresPresent);
    return RUN_ALL_TESTS();
}
