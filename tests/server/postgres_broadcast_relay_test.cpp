/*
 * Tests the relay of broadcasts between servers over PostgreSQL notifications. OutgoingBroadcast
 * cuts a provider and its dataset text into numbered printable payloads. BroadcastAssembler puts
 * them back together, keyed by origin and broadcast number, ignores its own origin and throws on
 * anything malformed; these two are checked in memory. PostgresBroadcastRelay publishes and
 * listens, handing each finished broadcast from another origin to its Deliver callback. The live
 * tests run only when OXEL_TEST_POSTGRES names a database, and they tag their providers so that
 * concurrent runs on one channel ignore each other.
 */
#include "platform/exceptions.h"
#include "server/postgres_broadcast_relay.h"
#include "tests/support/error_text.h"
#include "tests/support/test_postgres.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace oxel::server {
namespace {

using namespace std::chrono_literals;
using Clock = BroadcastAssembler::Clock;

// Origins are sixteen lower-case hex digits, the form that the malformed cases below hold to. The
// assembler under test has its own origin, Receiver.
constexpr const char* Sender = "0123456789abcdef";
constexpr const char* Receiver = "fedcba9876543210";

std::string EveryByteValue(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // 7 is odd, so i * 7 runs through all 256 byte values within each 256 bytes, and i / 256
        // shifts every block. A size of 3 * 256 therefore holds every value three times.
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    }
    return bytes;
}

std::vector<std::string> Payloads(const OutgoingBroadcast& broadcast) {
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < broadcast.Count(); ++i) {
        payloads.push_back(broadcast.Payload(i));
    }
    return payloads;
}

TEST(BroadcastAssemblerTest, ChunksComeBackWholeFromTheLastOne) {
    struct Case {
        const char* name;
        std::string provider;
        std::string text;
        std::size_t pieceSize;
    };
    // A fixed seed keeps the noise, and so the chunking, the same on every run.
    std::mt19937 random(20240611);
    std::string noise(200000, '\0');
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<char>(random()); });
    const Case cases[] = {
        {"empty text", "Orders", "", OutgoingBroadcast::DefaultPieceSize},
        {"empty provider, one-character pieces", "", "xyz", 1},
        {"colons and byte 2 in the provider", "A:1\x02method:", "9:rows", 3},
        {"every byte value", "Staff", EveryByteValue(3 * 256), 5},
        {"many default pieces", "Orders", noise, OutgoingBroadcast::DefaultPieceSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BroadcastAssembler assembler(Receiver);
        const auto payloads =
            Payloads(OutgoingBroadcast(Sender, 7, c.provider, c.text, c.pieceSize));
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            // Each payload stays below PostgreSQL's 8000-byte notification limit and holds only
            // printable ASCII, from space to tilde.
            EXPECT_LT(payloads[i].size(), 8000u);
            EXPECT_TRUE(std::all_of(payloads[i].begin(), payloads[i].end(),
                                    [](char ch) { return ch >= ' ' && ch < 127; }));
            const auto broadcast = assembler.Add(payloads[i], Clock::now());
            // Only the last chunk completes a broadcast; each earlier one returns nothing.
            ASSERT_EQ(broadcast.has_value(), i + 1 == payloads.size()) << "chunk " << i;
            if (broadcast) {
                EXPECT_EQ(broadcast->provider, c.provider);
                // Compared with == so that a failure does not print up to 200000 bytes of noise.
                EXPECT_TRUE(broadcast->dataSetText == c.text);
            }
        }
        // A finished broadcast leaves nothing held behind.
        EXPECT_EQ(assembler.PendingMessages(), 0u);
        EXPECT_EQ(assembler.PendingBytes(), 0u);
    }
}

TEST(BroadcastAssemblerTest, OwnChunksAreIgnoredAndOriginsInterleave) {
    BroadcastAssembler assembler(Receiver);
    // Chunks carrying the receiver's own origin return nothing and are not held.
    for (const std::string& payload : Payloads(OutgoingBroadcast(Receiver, 1, "Orders", "x"))) {
        EXPECT_FALSE(assembler.Add(payload, Clock::now()));
    }
    EXPECT_EQ(assembler.PendingMessages(), 0u);

    // Two senders' chunks, and two broadcasts of one sender, taken turn about.
    const auto first = Payloads(OutgoingBroadcast(Sender, 1, "A", "first text", 4));
    const auto second = Payloads(OutgoingBroadcast(Sender, 2, "B", "second text", 4));
    // This broadcast has the same number, 1, as the first but another origin, so the two are held
    // apart.
    const auto third = Payloads(OutgoingBroadcast("00000000000000aa", 1, "C", "third text", 4));
    ASSERT_EQ(first.size(), second.size());
    ASSERT_EQ(first.size(), third.size());
    std::vector<RelayedBroadcast> done;
    for (std::size_t i = 0; i < first.size(); ++i) {
        // Takes the three in turn; in the last round they finish in the order first, second,
        // third.
        for (const auto* payloads : {&first, &second, &third}) {
            if (auto broadcast = assembler.Add((*payloads)[i], Clock::now())) {
                done.push_back(*broadcast);
            }
        }
    }
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0].dataSetText, "first text");
    EXPECT_EQ(done[1].dataSetText, "second text");
    EXPECT_EQ(done[2].dataSetText, "third text");
}

TEST(BroadcastAssemblerTest, RefusesMalformedPayloadsAndDropsTheirBroadcast) {
    struct Case {
        const char* name;
        const char* payload;
    };
    // Each payload breaks one rule of the form: tag, origin, number, index, count and Base64
    // piece, separated by spaces.
    const Case cases[] = {
        {"empty", ""},
        {"another program's notification", "cache invalidated"},
        {"other tag", "Z2 0123456789abcdef 1 0 1 QUJD"},
        {"short origin", "Z1 0123456789abcde 1 0 1 QUJD"},
        {"upper-case origin", "Z1 0123456789ABCDEF 1 0 1 QUJD"},
        {"index not below count", "Z1 0123456789abcdef 1 1 1 QUJD"},
        {"count zero", "Z1 0123456789abcdef 1 0 0 QUJD"},
        {"signed number", "Z1 0123456789abcdef -1 0 1 QUJD"},
        {"number too large", "Z1 0123456789abcdef 1 0 99999999999999999999 QUJD"},
        {"empty piece", "Z1 0123456789abcdef 1 0 1 "},
        {"extra field", "Z1 0123456789abcdef 1 0 1 QUJD QUJD"},
        {"not Base64", "Z1 0123456789abcdef 1 0 1 QU@D"},
        {"Base64 of the wrong length", "Z1 0123456789abcdef 1 0 1 QUJDR"},
        {"padding inside", "Z1 0123456789abcdef 1 0 1 QQ==QUJD"},
        {"body without a provider length", "Z1 0123456789abcdef 1 0 1 QUJD"},
        {"provider longer than the body", "Z1 0123456789abcdef 1 0 1 OTk6QUJD"},
        {"second chunk first", "Z1 0123456789abcdef 1 1 2 QUJD"},
    };
    for (const Case& c : cases) {
        BroadcastAssembler assembler(Receiver);
        // A refused payload throws EDatabaseError and leaves nothing pending.
        EXPECT_THROW(assembler.Add(c.payload, Clock::now()), EDatabaseError) << c.name;
        EXPECT_EQ(assembler.PendingMessages(), 0u) << c.name;
    }

    // A chunk missing in the middle: the rest of that broadcast is refused, not glued on.
    BroadcastAssembler assembler(Receiver);
    const auto payloads = Payloads(OutgoingBroadcast(Sender, 1, "A", "abcdefghijkl", 4));
    ASSERT_GE(payloads.size(), 4u);
    EXPECT_FALSE(assembler.Add(payloads[0], Clock::now()));
    // Skipping chunk 1 makes chunk 2 throw and drops the broadcast, so chunk 3 finds no broadcast
    // to join and throws as well.
    EXPECT_THROW(assembler.Add(payloads[2], Clock::now()), EDatabaseError);
    EXPECT_THROW(assembler.Add(payloads[3], Clock::now()), EDatabaseError);
    EXPECT_EQ(assembler.PendingMessages(), 0u);
    EXPECT_EQ(assembler.PendingBytes(), 0u);
}

TEST(BroadcastAssemblerTest, LimitsBoundWhatItHolds) {
    BroadcastAssembler::Limits limits;
    // Every limit is small, so a few short broadcasts reach them.
    limits.maxMessageBytes = 30;
    limits.maxPendingBytes = 40;
    limits.maxPendingMessages = 2;
    limits.maxAge = 10s;
    const auto start = Clock::now();

    {
        // Too big: refused as soon as its pieces pass the size, not after they all came.
        BroadcastAssembler assembler(Receiver, limits);
        const auto payloads = Payloads(OutgoingBroadcast(Sender, 1, "A", std::string(40, 'x'), 8));
        std::string error;
        for (const std::string& payload : payloads) {
            // ErrorText yields "no exception" while a chunk is accepted, so the loop stops at the
            // first refusal.
            error = test::ErrorText([&] { assembler.Add(payload, start); });
            if (error != "no exception") {
                break;
            }
        }
        EXPECT_NE(error.find("larger than 30 bytes"), std::string::npos) << error;
        // The refused broadcast's bytes are freed.
        EXPECT_EQ(assembler.PendingBytes(), 0u);
    }
    {
        // A third unfinished broadcast drops the oldest; a new one that needs the room of the
        // others drops them too.
        BroadcastAssembler assembler(Receiver, limits);
        const auto first = Payloads(OutgoingBroadcast(Sender, 1, "A", "first", 4));
        const auto second = Payloads(OutgoingBroadcast(Sender, 2, "A", "second", 4));
        const auto third = Payloads(OutgoingBroadcast(Sender, 3, "A", "third", 4));
        assembler.Add(first[0], start);
        assembler.Add(second[0], start + 1s);
        // A third broadcast in progress passes maxPendingMessages 2, so the oldest, first, added
        // at start, is dropped.
        assembler.Add(third[0], start + 2s);
        EXPECT_EQ(assembler.PendingMessages(), 2u);
        EXPECT_EQ(assembler.Dropped(), 1u);
        // The rest of the dropped broadcast is refused.
        EXPECT_THROW(assembler.Add(first[1], start + 2s), EDatabaseError);
        for (std::size_t i = 1; i < third.size(); ++i) {
            if (auto done = assembler.Add(third[i], start + 2s)) {
                EXPECT_EQ(done->dataSetText, "third");
            }
        }
        // third finished and left; second is still pending.
        EXPECT_EQ(assembler.PendingMessages(), 1u);
        EXPECT_LE(assembler.PendingBytes(), limits.maxPendingBytes);

        // A 27-byte text, within maxMessageBytes 30, finishes. Making room for it under
        // maxPendingBytes 40 drops second, the second drop.
        const auto big = Payloads(OutgoingBroadcast(Sender, 4, "A", std::string(27, 'y'), 8));
        std::optional<RelayedBroadcast> done;
        for (const std::string& payload : big) {
            done = assembler.Add(payload, start + 3s);
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(done->dataSetText, std::string(27, 'y'));
        EXPECT_EQ(assembler.Dropped(), 2u);

        // Too old: dropped by the next sweep.
        assembler.Add(first[0], start + 4s);
        assembler.Expire(start + 14s);
        EXPECT_EQ(assembler.PendingMessages(), 1u);
        assembler.Expire(start + 15s);
        EXPECT_EQ(assembler.PendingMessages(), 0u);
        EXPECT_EQ(assembler.PendingBytes(), 0u);
        EXPECT_EQ(assembler.Dropped(), 3u);
    }
}

TEST(PostgresBroadcastRelayTest, UnreadableConnectionStringIsRefusedWithoutRepeatingIt) {
    const std::string error = test::ErrorText<EDatabaseError>(
        [] { PostgresBroadcastRelay relay("host=localhost password=s3cr3t nonsense", nullptr); });
    EXPECT_NE(error.find("connection string cannot be read"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
    EXPECT_EQ(error.find("nonsense"), std::string::npos) << error;
}

TEST(PostgresBroadcastRelayTest, UnreachableDatabaseFailsPublishQuietlyAndStops) {
    // Port 1 on loopback refuses at once: the listener keeps retrying until the relay ends.
    PostgresBroadcastRelay relay("host=127.0.0.1 port=1 dbname=none user=none", nullptr);
    // No listener ever gets ready on port 1, so the wait ends after 100 ms with false.
    EXPECT_FALSE(relay.WaitUntilListening(1, 100ms));
    EXPECT_FALSE(relay.Publish("Orders", "rows"));
    // A repeated publish fails the same way, returning false rather than throwing.
    EXPECT_FALSE(relay.Publish("Orders", "rows"));
}

// Against a live database named by OXEL_TEST_POSTGRES (a libpq connection string).

/// The broadcasts one relay delivered, in order, of the providers that start with the tag
/// (other tests may use the same database and channel at the same time).
class Received {
public:
    explicit Received(std::string tag) : m_tag(std::move(tag)) {}

    PostgresBroadcastRelay::Deliver Sink() {
        return [this](const std::string& provider, const std::string& text) {
            if (!provider.starts_with(m_tag)) {
                return;
            }
            {
                const std::lock_guard lock(m_mutex);
                m_broadcasts.push_back({provider, text});
            }
            // Notifies after the lock is released, so the waiting test does not wake only to block
            // on the mutex.
            m_changed.notify_all();
        };
    }

    /// The broadcasts once there are `count` of them, or what came within the time-out.
    std::vector<RelayedBroadcast> AwaitCount(std::size_t count) {
        std::unique_lock lock(m_mutex);
        // After 30 s it returns what it has, so the size check after it reports a shortfall
        // instead of hanging.
        m_changed.wait_for(lock, 30s, [&] { return m_broadcasts.size() >= count; });
        return m_broadcasts;
    }

private:
    std::string m_tag;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RelayedBroadcast> m_broadcasts;
};

struct Finish {
    // Closes the test's own libpq connection when m_control goes.
    void operator()(PGconn* connection) const { PQfinish(connection); }
};

class PostgresRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* target = std::getenv("OXEL_TEST_POSTGRES");
        if (target == nullptr || *target == '\0') {
            // The live tests skip, rather than fail, when no database is named.
            GTEST_SKIP() << "OXEL_TEST_POSTGRES names no database";
        }
        m_target = target;
        m_control.reset(PQconnectdb(target));
        // The control connection is separate from both relays, so ending their connections leaves
        // the test able to query.
        ASSERT_EQ(PQstatus(m_control.get()), CONNECTION_OK) << PQerrorMessage(m_control.get());
    }

    /// Runs SQL on a connection of the test's own; the first value of its first row.
    std::string Query(const std::string& sql) {
        std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(m_control.get(), sql.c_str()),
                                                             PQclear);
        const auto status = PQresultStatus(result.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            // Errors come back as text starting with "error: " rather than failing the test, so a
            // caller can skip on them.
            return std::string("error: ") + PQresultErrorMessage(result.get());
        }
        // An empty string when there is no row or the first value is empty or null.
        return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
    }

    /// Ends the relay's connection of that kind from the database's side.
    std::string Terminate(const PostgresBroadcastRelay& relay, const std::string& kind) {
        // Waits until the connection is gone, so that the relay's next use meets the loss.
        return Query("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE "
                     "application_name = 'zephnet-server " +
                     kind + " " + relay.Origin() + "'");
    }

    // The libpq connection string taken from OXEL_TEST_POSTGRES.
    std::string m_target;
    std::unique_ptr<PGconn, Finish> m_control;
    /// Starts the provider names of this test's broadcasts.
    const std::string m_tag = "T" + std::to_string(std::random_device()()) + ".";
};

TEST_F(PostgresRelayTest, OthersGetEachBroadcastWholeAndOnceTheSenderNone) {
    Received atFirst(m_tag);
    Received atSecond(m_tag);
    PostgresBroadcastRelay first(m_target, atFirst.Sink());
    PostgresBroadcastRelay second(m_target, atSecond.Sink());
    // WaitUntilListening takes a count of listens; LostConnectionsAreMadeAgain waits for 2 after a
    // reconnect.
    ASSERT_TRUE(first.WaitUntilListening(1, 30s));
    ASSERT_TRUE(second.WaitUntilListening(1, 30s));

    // Another program's notifications on the channel are logged and passed over.
    ASSERT_EQ(Query(std::string("SELECT pg_notify((") + PostgresBroadcastRelay::ChannelSql +
                    "), 'hello')"),
              "");
    // One MiB of every byte value, far more than one notification holds, so it travels as many
    // chunks.
    const std::string large = EveryByteValue(1024 * 1024);
    ASSERT_TRUE(first.Publish(m_tag + "Orders", "small"));
    ASSERT_TRUE(first.Publish(m_tag + "Orders\x02method", large));
    // The second's own broadcast comes after the first's at the first: once it is there, any
    // echo of the first's own would have come too.
    ASSERT_TRUE(second.Publish(m_tag + "Staff", "marker"));

    // The first relay hears only the marker; its own two broadcasts are not delivered back to it.
    const auto atFirstNow = atFirst.AwaitCount(1);
    ASSERT_EQ(atFirstNow.size(), 1u);
    EXPECT_EQ(atFirstNow[0].provider, m_tag + "Staff");
    EXPECT_EQ(atFirstNow[0].dataSetText, "marker");

    // Publishing "end" after the marker means that when the second relay has three broadcasts, it
    // has all of the first's, in order.
    ASSERT_TRUE(first.Publish(m_tag + "Parts", "end"));
    const auto atSecondNow = atSecond.AwaitCount(3);
    ASSERT_EQ(atSecondNow.size(), 3u);
    EXPECT_EQ(atSecondNow[0].provider, m_tag + "Orders");
    EXPECT_EQ(atSecondNow[0].dataSetText, "small");
    EXPECT_EQ(atSecondNow[1].provider, m_tag + "Orders\x02method");
    EXPECT_TRUE(atSecondNow[1].dataSetText == large);
    EXPECT_EQ(atSecondNow[2].dataSetText, "end");
}

TEST_F(PostgresRelayTest, ServersOnAnotherSchemaHearNothing) {
    const test::TestPostgresSchema schema;
    Received elsewhere(m_tag);
    PostgresBroadcastRelay here(m_target, nullptr);
    // Only there listens and delivers; here and thereToo just publish.
    PostgresBroadcastRelay there(schema.Target(), elsewhere.Sink());
    PostgresBroadcastRelay thereToo(schema.Target(), nullptr);
    ASSERT_TRUE(there.WaitUntilListening(1, 30s));

    ASSERT_TRUE(here.Publish(m_tag + "Orders", "not for that schema"));
    // Committed after the first: had the first reached there, it would have come before.
    ASSERT_TRUE(thereToo.Publish(m_tag + "Orders", "marker"));
    const auto broadcasts = elsewhere.AwaitCount(1);
    // Exactly one arrives: the broadcast from the other schema never came.
    ASSERT_EQ(broadcasts.size(), 1u);
    EXPECT_EQ(broadcasts[0].dataSetText, "marker");
}

TEST_F(PostgresRelayTest, LostConnectionsAreMadeAgain) {
    Received atListener(m_tag);
    PostgresBroadcastRelay listener(m_target, atListener.Sink());
    PostgresBroadcastRelay publisher(m_target, nullptr);
    ASSERT_TRUE(listener.WaitUntilListening(1, 30s));
    ASSERT_TRUE(publisher.Publish(m_tag + "Orders", "before"));
    ASSERT_EQ(atListener.AwaitCount(1).size(), 1u);

    // Ends the listener's connection from the database's side, waiting up to 10 s for it to go;
    // the value is "t" once it has gone.
    const std::string ended = Terminate(listener, "listener");
    if (ended.starts_with("error:")) {
        // Without the right to end other connections, there is nothing to test.
        GTEST_SKIP() << "the test's role cannot end other connections: " << ended;
    }
    ASSERT_EQ(ended, "t");
    // A count of 2 means listening again after the lost connection.
    ASSERT_TRUE(listener.WaitUntilListening(2, 60s));
    // The publisher's connection too: the next publish makes a new one and is not lost.
    ASSERT_EQ(Terminate(publisher, "publisher"), "t");
    // This publish meets the lost connection and must connect again instead of returning false.
    ASSERT_TRUE(publisher.Publish(m_tag + "Orders", "after"));

    const auto broadcasts = atListener.AwaitCount(2);
    ASSERT_EQ(broadcasts.size(), 2u);
    // The broadcast sent after both losses arrives second, behind "before".
    EXPECT_EQ(broadcasts[1].dataSetText, "after");
}

} // namespace
} // namespace oxel::server
