#pragma once
// Reads view tiles from a pipeline on one worker thread of its own, since a
// pipeline serves one read at a time. A new job replaces the old one; the
// tile being read is interrupted through the stage's interrupt delegate
// (so it stops within one strip) unless the new job needs it too. Finished
// tiles go to the cache and to a list the window thread takes.

#include "core/Delegates.h"
#include "core/ImageStage.h"
#include "core/Scene.h"
#include "base/ReferenceCounted.h"
#include "viewer/TileCache.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Brevant::Viewer {

struct TileRequest {
    TileKey key;
    // Exactly the tile's samples: its integer size is the tile's.
    BVIScene scene;
};

struct FinishedTile {
    TileKey key;
    std::shared_ptr<const Tile> tile;
};

class TileRenderer {
public:
    struct Progress {
        std::size_t done = 0;
        std::size_t total = 0;
        // Of the tile being read, 0 to 1.
        float current = 0.0f;

        bool busy() const { return done < total; }
    };

    explicit TileRenderer(TileCache& cache);
    // Interrupts the tile being read and waits for the worker to end.
    ~TileRenderer();
    TileRenderer(const TileRenderer&) = delete;
    TileRenderer& operator=(const TileRenderer&) = delete;

    // Called on the worker thread whenever finished tiles or a failure are
    // waiting and the previous call has been answered by take(); must not block.
    void setNotifier(std::function<void()> notify);

    // Replaces the job. The stage is retained for as long as it is read.
    // Tiles already in the cache are handed back without a read.
    void submit(BVIImageStage* stage, std::vector<TileRequest> tiles);
    // Drops the job and interrupts the tile being read.
    void cancel();
    // Blocks until the job is done, cancelled or failed. For tests, for the
    // benchmark and before the pipeline goes away (then after cancel(), so
    // for at most one strip).
    void waitIdle();

    // The finished tiles since the last call, oldest first.
    std::vector<FinishedTile> takeFinished();
    // The first failed read, handed out once. The worker reads nothing more
    // after a failure, until a job for another stage comes.
    std::optional<BV_STATUS> takeFailure();
    Progress progress() const;

    // Tiles actually read from a stage (not found in the cache).
    std::size_t tilesRead() const { return m_tilesRead.load(); }
    // Reads stopped by an interrupt.
    std::size_t tilesInterrupted() const { return m_tilesInterrupted.load(); }

private:
    class Delegates;

    void run();
    // Reads one tile; null when interrupted or failed (then m_failure is set).
    std::shared_ptr<const Tile> read(BVIImageStage& stage, const TileRequest& request);
    void publish(std::unique_lock<std::mutex>& lock);

    TileCache& m_cache;
    std::unique_ptr<Delegates> m_delegates;
    // Held while the notifier runs, so that once setNotifier returns the old
    // one is not running any more.
    std::mutex m_notifyMutex;
    std::function<void()> m_notify;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    BVIReference<BVIImageStage> m_stage;
    std::deque<TileRequest> m_queue;
    std::optional<TileKey> m_inFlight;
    bool m_working = false;
    bool m_stop = false;
    bool m_notified = false;
    std::vector<FinishedTile> m_finished;
    std::optional<BV_STATUS> m_failure;
    bool m_failed = false;
    std::size_t m_done = 0;
    std::size_t m_total = 0;

    std::atomic<bool> m_interrupt{false};
    std::atomic<float> m_current{0.0f};
    std::atomic<std::size_t> m_tilesRead{0};
    std::atomic<std::size_t> m_tilesInterrupted{0};

    std::thread m_worker;
};

} // namespace Brevant::Viewer
