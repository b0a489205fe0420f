// Many files through one filter: worker threads decode the next files and encode the finished ones while the
// filter runs on the calling thread, one call at a time (a plug-in may keep unlocked state). Portable and
// generic over its steps, so it is tested with a fake filter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zqhost {

enum class FileResult { Done, Failed, Refused };

struct FileOutcome {
    FileResult result = FileResult::Done;
    std::string error;              // why, when not done
    std::vector<std::string> notes; // what the user should hear about a file that went through
    std::string detail;             // what to say of it when it is done, e.g. its size
    double decodeSeconds = 0, filterSeconds = 0, encodeSeconds = 0; // time in each step
};

template <class Item> struct PipelineSteps {
    // On a worker thread: reads and decodes file `index` into `item`. False with outcome.error set.
    std::function<bool(std::size_t index, Item& item, FileOutcome& outcome)> decode;
    // On the calling thread, in file order, one at a time.
    std::function<FileResult(std::size_t index, Item& item, FileOutcome& outcome)> filter;
    // On a worker thread: encodes and writes. False with outcome.error set.
    std::function<bool(std::size_t index, Item& item, FileOutcome& outcome)> encode;
    // On the calling thread, in file order, once per file when it is through or has failed.
    std::function<void(std::size_t index, const FileOutcome& outcome)> finished;
};

// 0 when every file is done; 1 when the only failures are the filter's refusals; 2 otherwise.
int BatchExitCode(const std::vector<FileOutcome>& outcomes);

// Runs `count` files through the steps with `workers` threads (at least 1). At most `workers` + 2 items are
// alive at once, so memory stays bounded however many files there are. An exception in a step fails that
// file only.
template <class Item>
std::vector<FileOutcome> RunPipeline(std::size_t count, unsigned workers, const PipelineSteps<Item>& steps) {
    enum class State { Waiting, Decoding, Decoded, Filtered, Encoding, Finished };
    struct Slot {
        State state = State::Waiting;
        std::unique_ptr<Item> item;
        FileOutcome outcome;
    };
    workers = workers == 0 ? 1 : workers;
    const std::size_t limit = workers + 2;
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable workAvailable, stateChanged;
    std::deque<std::size_t> toEncode;
    std::size_t nextDecode = 0, alive = 0;
    bool filtering = true;

    auto guarded = [](auto&& step, FileOutcome& outcome, double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        struct Clock {
            std::chrono::steady_clock::time_point start;
            double& seconds;
            ~Clock() {
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        } clock{start, seconds};
        try {
            return step();
        } catch (const std::bad_alloc&) {
            outcome.error = "out of memory";
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        return false;
    };
    auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Encoding first: it frees an item; decoding only within the limit and in file order.
            if (!toEncode.empty()) {
                const std::size_t i = toEncode.front();
                toEncode.pop_front();
                Slot& slot = slots[i];
                slot.state = State::Encoding;
                lock.unlock();
                const bool ok = guarded([&] { return steps.encode(i, *slot.item, slot.outcome); },
                                        slot.outcome, slot.outcome.encodeSeconds);
                slot.item.reset();
                lock.lock();
                if (!ok) slot.outcome.result = FileResult::Failed;
                slot.state = State::Finished;
                --alive;
                workAvailable.notify_all();
                stateChanged.notify_all();
            } else if (nextDecode < count && alive < limit) {
                const std::size_t i = nextDecode++;
                ++alive;
                Slot& slot = slots[i];
                slot.state = State::Decoding;
                lock.unlock();
                const bool ok = guarded(
                    [&] {
                        slot.item = std::make_unique<Item>();
                        return steps.decode(i, *slot.item, slot.outcome);
                    },
                    slot.outcome, slot.outcome.decodeSeconds);
                if (!ok) slot.item.reset();
                lock.lock();
                if (ok) {
                    slot.state = State::Decoded;
                } else {
                    slot.outcome.result = FileResult::Failed;
                    slot.state = State::Finished;
                    --alive;
                    workAvailable.notify_all();
                }
                stateChanged.notify_all();
            } else if (!filtering && toEncode.empty() && (nextDecode == count)) {
                return;
            } else {
                workAvailable.wait(lock);
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < workers; ++t)
        threads.emplace_back(worker);

    std::size_t nextReport = 0;
    std::unique_lock<std::mutex> lock(mutex);
    // Reports the files that are through, in file order; the lock is given up while the callback runs.
    auto report = [&] {
        while (nextReport < count && slots[nextReport].state == State::Finished) {
            const std::size_t i = nextReport++;
            lock.unlock();
            if (steps.finished) steps.finished(i, slots[i].outcome);
            lock.lock();
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        for (;;) {
            report();
            if (slots[i].state == State::Decoded || slots[i].state == State::Finished) break;
            stateChanged.wait(lock);
        }
        Slot& slot = slots[i];
        if (slot.state == State::Finished) continue;
        lock.unlock();
        FileResult result = FileResult::Failed;
        guarded(
            [&] {
                result = steps.filter(i, *slot.item, slot.outcome);
                return true;
            },
            slot.outcome, slot.outcome.filterSeconds);
        lock.lock();
        if (result == FileResult::Done) {
            slot.state = State::Filtered;
            toEncode.push_back(i);
        } else {
            slot.outcome.result = result;
            slot.item.reset();
            slot.state = State::Finished;
            --alive;
        }
        workAvailable.notify_all();
    }
    filtering = false;
    workAvailable.notify_all();
    while (nextReport < count) {
        report();
        if (nextReport < count) stateChanged.wait(lock);
    }
    lock.unlock();
    for (std::thread& t : threads)
        t.join();
    std::vector<FileOutcome> outcomes;
    outcomes.reserve(count);
    for (Slot& slot : slots)
        outcomes.push_back(std::move(slot.outcome));
    return outcomes;
}

} // namespace zqhost
