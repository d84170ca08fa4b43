// Broker rate: N stream messages published at QoS 1 to a local mosquitto,
// the time running until the broker has acknowledged the last one. The till's
// target (on the event loop, through libmosquitto's socket) against two bare
// libmosquitto clients with the same options publishing the same messages:
// one that runs mosquitto_loop() on its own thread between publishes (the
// goal's reference), and one with libmosquitto's network thread
// (mosquitto_loop_start), the other way the till could have gone.

#include "bench/BenchMain.h"
#include "outputs/MqttOutput.h"
#include "tests/shared/TestBroker.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 10000;
// Between publishes the till returns to its event loop; the bare loop runs
// libmosquitto's loop as often.
constexpr int kPublishesPerPass = 16;
constexpr int kWaitMs = 30000;

quint16 g_port = 0;

// The six writes of the worked example, over and over.
const std::vector<QByteArray> &Writes()
{
    static const std::vector<QByteArray> writes = {
        "Tavro Transaction Start\n",    "Coffee x 2\t\t\t\t$10\n",
        "Sandwich x 1\t\t\t\t$8\n",      "Apple Pie x 1\t\t\t\t$90\n",
        "(Delete) Sandwich x 1\t\t\t\t$8\n",
        "\nTotal:\t\t$100\nPaid:\t\t$1000\nBalance:\t\t$900\n\nTransaction Finish\n"};
    return writes;
}

void Counters(benchmark::State &state, double seconds)
{
    state.SetIterationTime(seconds);
    state.counters["messages_per_s"] = kMessages / seconds;
    state.counters["us_per_message"] = seconds * 1e6 / kMessages;
}

// Waits until done() says the broker has acknowledged the run's last message,
// then counts the run from t0; false, with the error said, when it never does.
template <typename Done, typename Wait>
bool AllAcknowledged(benchmark::State &state, Clock::time_point t0, Done done, Wait wait)
{
    QDeadlineTimer deadline(kWaitMs);
    while (!done() && !deadline.hasExpired())
        wait();
    const auto t1 = Clock::now();
    if (!done()) {
        state.SkipWithError("the broker did not acknowledge every message");
        return false;
    }
    Counters(state, std::chrono::duration<double>(t1 - t0).count());
    return true;
}

void Till(benchmark::State &state)
{
    MqttBroker broker;
    broker.strHost = QStringLiteral("127.0.0.1");
    broker.Port = g_port;
    MqttOutput output(nullptr, broker, QStringLiteral("bench/till"));
    output.Start();
    QDeadlineTimer up(kWaitMs);
    while (!output.IsUp() && !up.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!output.IsUp()) {
        state.SkipWithError("the till's target did not connect to the broker");
        return;
    }
    const auto &writes = Writes();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kMessages; ++i) {
            if (!output.Write(writes[size_t(i) % writes.size()])) {
                state.SkipWithError("a message was held or dropped instead of published");
                return;
            }
            if (i % kPublishesPerPass == kPublishesPerPass - 1)
                QCoreApplication::processEvents();
        }
        if (!AllAcknowledged(state, t0, [&] { return output.Pending() == 0; },
                             [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100); }))
            return;
    }
}

// A bare client with the till's options: a clean session, TCP_NODELAY, QoS 1.
struct Bare {
    Bare()
    {
        mosq = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(mosq, [](mosquitto *, void *self, int rc) {
            static_cast<Bare *>(self)->connected = rc == 0;
        });
        mosquitto_publish_callback_set(mosq, [](mosquitto *, void *self, int) { ++static_cast<Bare *>(self)->acked; });
    }
    ~Bare()
    {
        mosquitto_disconnect(mosq);
        mosquitto_loop_stop(mosq, false);
        mosquitto_destroy(mosq);
    }
    bool Publish(const QByteArray &payload)
    {
        return mosquitto_publish(mosq, nullptr, "bench/bare/stream", payload.size(), payload.constData(), 1, false)
            == MOSQ_ERR_SUCCESS;
    }

    mosquitto *mosq;
    std::atomic<bool> connected{false};
    std::atomic<long> acked{0};
};

// The bare client, with libmosquitto's network thread or with its loop run
// here between publishes.
void BareRun(benchmark::State &state, bool blThread)
{
    Bare bare;
    if (blThread) {
        mosquitto_connect_async(bare.mosq, "127.0.0.1", g_port, MqttOutput::KeepAliveSecs);
        mosquitto_loop_start(bare.mosq);
    } else {
        mosquitto_connect(bare.mosq, "127.0.0.1", g_port, MqttOutput::KeepAliveSecs);
    }
    // Waits a little for what the broker sends.
    const auto wait = [&] {
        if (blThread)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        else
            mosquitto_loop(bare.mosq, 100, 1);
    };
    QDeadlineTimer up(kWaitMs);
    while (!bare.connected && !up.hasExpired())
        wait();
    if (!bare.connected) {
        state.SkipWithError("the bare client did not connect to the broker");
        return;
    }
    const auto &writes = Writes();
    for (auto _ : state) {
        const long start = bare.acked;
        const auto t0 = Clock::now();
        for (int i = 0; i < kMessages; ++i) {
            if (!bare.Publish(writes[size_t(i) % writes.size()])) {
                state.SkipWithError("mosquitto_publish failed");
                return;
            }
            if (!blThread && i % kPublishesPerPass == kPublishesPerPass - 1)
                mosquitto_loop(bare.mosq, 0, 1);
        }
        if (!AllAcknowledged(state, t0, [&] { return bare.acked - start >= kMessages; }, wait))
            return;
    }
}

void BareLoop(benchmark::State &state)
{
    BareRun(state, false);
}

void BareThread(benchmark::State &state)
{
    BareRun(state, true);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    mosquitto_lib_init();
    TestBroker broker;
    if (!broker.Start()) {
        std::fprintf(stderr, "bench_mqtt: %s\n", qPrintable(broker.Error()));
        return 1;
    }
    g_port = broker.Port();
    std::printf("Broker: mosquitto on 127.0.0.1:%u; %d messages of the worked example's writes a run, QoS 1\n",
                unsigned(g_port), kMessages);

    for (const auto &[name, run] : {std::pair{"mqtt/till", Till}, std::pair{"mqtt/bare-loop", BareLoop},
                                    std::pair{"mqtt/bare-thread", BareThread}})
        benchmark::RegisterBenchmark(name, run)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    const std::vector<Ratio> ratios = {
        {"broker: till against a bare loop", "mqtt/till", "mqtt/bare-loop", 1.5, {}},
        {"broker: till against a network thread", "mqtt/till", "mqtt/bare-thread", 0, {}},
        // 10,000 messages a second at least.
        {"broker: us per message", "mqtt/till", "mqtt/bare-loop", 0, "us_per_message", 100},
    };
    return RunBenchmarks(argc, argv, ratios);
}
