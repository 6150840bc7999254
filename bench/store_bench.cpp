// The task store at the size of a long-used installation: 100,000 rows.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "app/store/store.h"
#include "bench/bench_support.h"

namespace {

constexpr int kRows = 100'000;

// Fills the table in one transaction (the store's auto-committed inserts would wait for a sync
// each), with a status mix like a real history: mostly done, some failed, a few still open.
void fillTable(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO kvx_client_upload_tasks (local_path, file_name, parent_id, status, progress, "
        "remote_id, external_link, direct_link, file_hash, created_at, updated_at) "
        "VALUES (?, ?, 0, ?, 100, 'f123456', 'https://example.net/s/abcdef', "
        "'https://example.net/d/abcdef.jpg', '0123456789abcdef0123456789abcdef', 1700000000, "
        "1700000000)",
        -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
        const std::string name = "IMG_" + std::to_string(i) + ".jpg";
        const std::string local = "/home/user/Pictures/products/" + name;
        const char* status = i % 50 == 0 ? "failed" : i % 97 == 0 ? "waiting" : "done";
        sqlite3_bind_text(insert, 1, local.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, status, -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

store::Store& bigStore() {
    static store::Store s = [] {
        const std::string path = (benchsupport::WorkDir() / "client.db").string();
        (void)store::Store::Open(path);  // creates the schema
        fillTable(path);
        auto opened = store::Store::Open(path);
        if (!opened) std::abort();
        return std::move(*opened);
    }();
    return s;
}

void ListTasks200(benchmark::State& state) {
    store::Store& s = bigStore();
    for (auto _ : state) {
        auto tasks = s.ListTasks(200);
        if (!tasks || tasks->size() != 200) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(tasks);
    }
}
BENCHMARK(ListTasks200)->Unit(benchmark::kMillisecond);

// What the upload service's summary does: every row counted by status, through the status index.
void QueueSummary(benchmark::State& state) {
    store::Store& s = bigStore();
    for (auto _ : state) {
        auto counts = s.CountEveryStatus();
        if (!counts || counts->at("done") == 0) state.SkipWithError("count failed");
        benchmark::DoNotOptimize(counts);
    }
}
BENCHMARK(QueueSummary)->Unit(benchmark::kMillisecond);

// "Retry all failed" over the whole history (2,000 failed rows here), then the same rows failed again
// for the next iteration.
void RequeueFailed(benchmark::State& state) {
    store::Store& s = bigStore();
    for (auto _ : state) {
        auto n = s.RequeueFailed();
        if (!n || *n == 0) state.SkipWithError("requeue failed");
        state.PauseTiming();
        (void)s.PromoteStatus("queued", "failed");
        state.ResumeTiming();
    }
}
BENCHMARK(RequeueFailed)->Unit(benchmark::kMillisecond);

// Admission counts three statuses: each a look-up in the status index, not a scan of the history.
void CountByStatus(benchmark::State& state) {
    store::Store& s = bigStore();
    for (auto _ : state) {
        auto n = s.CountByStatus("waiting");
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(CountByStatus)->Unit(benchmark::kMillisecond);

void PendingTasks(benchmark::State& state) {
    store::Store& s = bigStore();
    for (auto _ : state) {
        auto tasks = s.PendingTasks();
        benchmark::DoNotOptimize(tasks);
    }
}
BENCHMARK(PendingTasks)->Unit(benchmark::kMillisecond);

// One progress write: an auto-committed update by primary key (the queue writes one per percentage).
void UpdateTaskPerChunk(benchmark::State& state) {
    store::Store& s = bigStore();
    int64_t progress = 0;
    for (auto _ : state) {
        auto r = s.UpdateTask(kRows / 2, "uploading", progress++ % 100, "", "", "", "", "task-abc");
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
}
BENCHMARK(UpdateTaskPerChunk)->Unit(benchmark::kMillisecond);

// One admission of 10,000 new files (queued at once, as a "sync" enqueue queues them), then its rows
// deleted again for the next iteration: in one transaction, and as one commit per row.
constexpr int kAdmitted = 10'000;

std::vector<store::NewTask> admissionRows() {
    std::vector<store::NewTask> rows(kAdmitted);
    for (int i = 0; i < kAdmitted; ++i) {
        rows[i].FileName = "new_" + std::to_string(i) + ".jpg";
        rows[i].LocalPath = "/home/user/Pictures/new/" + rows[i].FileName;
        rows[i].Status = "queued";
        rows[i].Identity =
            utils::FileIdentity{.Device = 2049, .Index = 1000u + i, .Size = 3000, .ModifiedNs = 1};
    }
    return rows;
}

template <typename Admit>
void admitAndDelete(benchmark::State& state, Admit admit) {
    store::Store& s = bigStore();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<store::NewTask> rows = admissionRows();
        state.ResumeTiming();
        if (!admit(s, std::move(rows))) state.SkipWithError("admission failed");
        state.PauseTiming();
        (void)s.DeleteByStatus("queued");
        state.ResumeTiming();
    }
}

void AdmissionInOneTransaction(benchmark::State& state) {
    admitAndDelete(state, [](store::Store& s, std::vector<store::NewTask> rows) {
        auto added = s.AddTasks(std::move(rows));
        return added && added->size() == kAdmitted;
    });
}
BENCHMARK(AdmissionInOneTransaction)->Unit(benchmark::kMillisecond);

void AdmissionOneCommitPerRow(benchmark::State& state) {
    admitAndDelete(state, [](store::Store& s, std::vector<store::NewTask> rows) {
        for (store::NewTask& row : rows) {
            if (!s.AddTask(std::move(row))) return false;
        }
        return true;
    });
}
BENCHMARK(AdmissionOneCommitPerRow)->Unit(benchmark::kMillisecond);

}  // namespace
